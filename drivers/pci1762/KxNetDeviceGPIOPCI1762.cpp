#include "drivers/pci1762/KxNetDeviceGPIOPCI1762.h"

#include "core/base/KxLogger.h"

#include <cerrno>

CKxNetDeviceGPIOPCI1762::CKxNetDeviceGPIOPCI1762() : m_net(*this, *this) {}

CKxNetDeviceGPIOPCI1762::~CKxNetDeviceGPIOPCI1762()
{
    Destroy();
    // Leave the tree from the parent's side, the order linking takes the two locks in.
    if (CKxNetObject* parent = GetParent())
        parent->UnlinkChild(this);
}

int CKxNetDeviceGPIOPCI1762::Create(int deviceNumber)
{
    Destroy(); // the worker alone may touch the board
    if (!CKxDeviceGPIOPCI1762::Create(deviceNumber))
        return 0;
    m_net.Out().SetSource(GetID());
    return Start(0);
}

void CKxNetDeviceGPIOPCI1762::Destroy()
{
    Stop(1);
}

int CKxNetDeviceGPIOPCI1762::LinkParent(CKxNetObject* parent)
{
    const int r = CKxNetObject::LinkParent(parent);
    if (r && parent)
        m_net.SetParentID(parent->GetID());
    return r;
}

int CKxNetDeviceGPIOPCI1762::UnlinkParent(CKxNetObject* parent)
{
    const int r = CKxNetObject::UnlinkParent(parent);
    if (r)
        m_net.SetParentID(-1);
    return r;
}

unsigned CKxNetDeviceGPIOPCI1762::ThreadProc()
{
    plat::Event* stop = GetStopEvent();
    for (;;)
    {
        const int w = plat::WaitForAny(&stop, 1, 0);
        if (w == 0)
            return 0;
        if (w != plat::kWaitTimeout)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxNetDeviceGPIOPCI1762::ThreadProc",
                           "WaitForSingleObject failed with 0x%08X", static_cast<unsigned>(errno));
            return 0;
        }
        m_net.ServeOneRequest("CKxNetDeviceGPIOPCI1762::ThreadProc");
        ReadWriteProc(kEventWaitMs);
    }
}

int CKxNetDeviceGPIOPCI1762::OnEvtCommandError(int code, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = m_net.SendError(code, format, ap, "CKxNetDeviceGPIOPCI1762::OnEvtCommandError");
    va_end(ap);
    return r;
}

int CKxNetDeviceGPIOPCI1762::OnEvtSetOutput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_SET_OUTPUT, pin, value, "CKxNetDeviceGPIOPCI1762::OnEvtSetOutput");
}

int CKxNetDeviceGPIOPCI1762::OnEvtGetOutput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_OUTPUT, pin, value, "CKxNetDeviceGPIOPCI1762::OnEvtGetOutput");
}

int CKxNetDeviceGPIOPCI1762::OnEvtGetOutputAll(const int32_t* list)
{
    return m_net.SendList(CKxNetMessageGPIO::EVT_GET_OUTPUT_ALL, list, "CKxNetDeviceGPIOPCI1762::OnEvtGetOutputAll");
}

int CKxNetDeviceGPIOPCI1762::OnEvtGetInput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_INPUT, pin, value, "CKxNetDeviceGPIOPCI1762::OnEvtGetInput");
}

int CKxNetDeviceGPIOPCI1762::OnEvtGetInputAll(const int32_t* list)
{
    return m_net.SendList(CKxNetMessageGPIO::EVT_GET_INPUT_ALL, list, "CKxNetDeviceGPIOPCI1762::OnEvtGetInputAll");
}

int CKxNetDeviceGPIOPCI1762::OnEvtInputChange(int pin, int value)
{
    const int r = m_net.SendPair(CKxNetMessageGPIO::EVT_INPUT_CHANGE, pin, value,
                                 "CKxNetDeviceGPIOPCI1762::OnEvtInputChange", true);
    if (!r)
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetDeviceGPIOPCI1762::OnEvtInputChange", "Cant' send event");
    return r;
}
