#include "drivers/gpio/KxNetDeviceGPIOCOM.h"

#include "core/base/KxLogger.h"

#include <cerrno>

CKxNetDeviceGPIOCOM::CKxNetDeviceGPIOCOM() : m_net(*this, *this) {}

CKxNetDeviceGPIOCOM::~CKxNetDeviceGPIOCOM()
{
    Destroy();
    // Leave the tree from the parent's side, the order linking takes the two locks in.
    if (CKxNetObject* parent = GetParent())
        parent->UnlinkChild(this);
}

int CKxNetDeviceGPIOCOM::Create(const char* port, int, int)
{
    Destroy(); // the worker alone may touch the port
    if (!Open(port))
        return 0;
    m_net.Out().SetSource(GetID());
    return Start(0);
}

void CKxNetDeviceGPIOCOM::Destroy()
{
    Stop(1);
    Close();
}

int CKxNetDeviceGPIOCOM::LinkParent(CKxNetObject* parent)
{
    const int r = CKxNetObject::LinkParent(parent);
    if (r && parent)
        m_net.SetParentID(parent->GetID());
    return r;
}

int CKxNetDeviceGPIOCOM::UnlinkParent(CKxNetObject* parent)
{
    const int r = CKxNetObject::UnlinkParent(parent);
    if (r)
        m_net.SetParentID(-1);
    return r;
}

unsigned CKxNetDeviceGPIOCOM::ThreadProc()
{
    plat::Event* stop = GetStopEvent();
    for (;;)
    {
        const int w = plat::WaitForAny(&stop, 1, 1);
        if (w == 0)
            return 0;
        if (w != plat::kWaitTimeout)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxNetDeviceGPIOCOM::ThreadProc", "WaitForSingleObject failed with 0x%08X",
                           static_cast<unsigned>(errno));
            return 0;
        }
        m_net.ServeOneRequest("CKxNetDeviceGPIOCOM::ThreadProc");
        ReadWriteProc();
    }
}

int CKxNetDeviceGPIOCOM::OnEvtCommandError(int code, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = m_net.SendError(code, format, ap, "CKxNetDeviceGPIOCOM::OnEvtCommandError");
    va_end(ap);
    return r;
}

int CKxNetDeviceGPIOCOM::OnEvtSetOutput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_SET_OUTPUT, pin, value, "CKxNetDeviceGPIOCOM::OnEvtSetOutput");
}

int CKxNetDeviceGPIOCOM::OnEvtGetOutput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_OUTPUT, pin, value, "CKxNetDeviceGPIOCOM::OnEvtGetOutput");
}

int CKxNetDeviceGPIOCOM::OnEvtGetOutputAll(const int32_t* list)
{
    return m_net.SendList(CKxNetMessageGPIO::EVT_GET_OUTPUT_ALL, list, "CKxNetDeviceGPIOCOM::OnEvtGetOutputAll");
}

int CKxNetDeviceGPIOCOM::OnEvtGetInput(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_INPUT, pin, value, "CKxNetDeviceGPIOCOM::OnEvtGetInput");
}

int CKxNetDeviceGPIOCOM::OnEvtGetInputAll(const int32_t* list)
{
    return m_net.SendList(CKxNetMessageGPIO::EVT_GET_INPUT_ALL, list, "CKxNetDeviceGPIOCOM::OnEvtGetInputAll");
}

int CKxNetDeviceGPIOCOM::OnEvtInputChange(int pin, int value)
{
    return m_net.SendPair(CKxNetMessageGPIO::EVT_INPUT_CHANGE, pin, value, "CKxNetDeviceGPIOCOM::OnEvtInputChange",
                          true);
}
