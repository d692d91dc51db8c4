/*
 * Turns Doppler request messages into calls on the Dunmere driver, and the driver's OnEvt
 * callbacks back into messages. Answers are built in m_msgOut, while alarms and the silence report
 * are built in m_msgEvent, so an event nobody asked for does not overwrite the answer message. In
 * host mode DeviceProc stays off the bus and only refuses requests; otherwise the base class runs
 * the exchange.
 */
#include "drivers/ptz/dunmere/KxNetDevicePTZDunmere.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxNetDevicePTZDunmere::CKxNetDevicePTZDunmere() : CKxNetDevicePTZT("CKxNetDevicePTZDunmere", 1) {}

// Off the line before any part of the device is torn down.
CKxNetDevicePTZDunmere::~CKxNetDevicePTZDunmere() { UnlinkSocket(); }

int CKxNetDevicePTZDunmere::DeviceProc(CKxNetSocket* socket, CKxProtocol* codec)
{
    try {
        // At most one request is taken per turn. The error goes back to its sender, so m_msgOut is
        // readdressed before the event is raised.
        if (GetHostMode()) {
            // Another master drives the bus: this device must not write on it.
            if (IsReady() && PopMessage(m_msgIn) && m_msgIn.HasData()) {
                m_msgOut.SetDestination(m_msgIn.GetSource());
                m_msgOut.SetSource(GetID());
                OnEvtCommandError(m_msgIn.GetCode(), "%s", KX_TEXT_SPY_MODE);
            }
            return 1;
        }
        return CKxNetDevicePTZT::DeviceProc(socket, codec);
    } catch (...) {
        // No exception leaves this method; the caller sees 0 instead.
        KxLogException(0, KX_ERROR, this, "CKxNetDevicePTZDunmere::DeviceProc");
    }
    return 0;
}

int CKxNetDevicePTZDunmere::LinkParent(CKxNetObject* parent)
{
    // Events reach the application with no request outstanding.
    const int r = CKxNetDevicePTZT::LinkParent(parent);
    if (r == 1 && parent) {
        m_msgOut.SetDestination(parent->GetID());
        m_msgOut.SetSource(GetID());
    }
    return r;
}

// True means the code belongs to this driver, even when its message could not be decoded; false
// leaves the code to the caller.
bool CKxNetDevicePTZDunmere::ServeMakeCommand(int code, const CKxNetMessageDopler& in)
{
    switch (code) {
    case CMD_SET_DOPLER: {
        int on = 0, p1 = 0, p2 = 0;
        if (in.GetDopler(on, p1, p2)) CmdSetDopler(on, p1, p2);
        return true;
    }
    case CMD_GET_DOPLER: CmdGetDopler(); return true;
    case CMD_SET_DOPLER_MASK: {
        DOPLER_MASK mask;
        // The order of the tests matters: the mask is posted only once decoded, and its count is
        // looked at only after the post was refused.
        if (in.GetDoplerMask(mask) && !CmdSetDoplerMask(mask) && mask.count > KX_DOPLER_MAX_SECTORS) {
            // Refused before it was posted: the requester still hears that it ended.
            OnEvtCommandError(CMD_SET_DOPLER_MASK, "%s", "INVALID SECTOR COUNT");
        }
        return true;
    }
    case CMD_GET_DOPLER_MASK: CmdGetDoplerMask(); return true;
    default: return false;
    }
}

void CKxNetDevicePTZDunmere::OnEvtSetDopler(int on, int p1, int p2)
{
    m_msgOut.BuildEvtSetDopler(on, p1, p2);
    SendEvent("OnEvtSetDopler", "%d,%d,%d", on, p1, p2);
}

void CKxNetDevicePTZDunmere::OnEvtGetDopler(int on, int p1, int p2)
{
    m_msgOut.BuildEvtGetDopler(on, p1, p2);
    SendEvent("OnEvtGetDopler", "%d,%d,%d", on, p1, p2);
}

void CKxNetDevicePTZDunmere::OnEvtSetDoplerMask(const DOPLER_MASK& mask)
{
    m_msgOut.BuildEvtSetDoplerMask(mask);
    SendEvent("OnEvtSetDoplerMask", "%d,%d", mask.tag, mask.count);
}

void CKxNetDevicePTZDunmere::OnEvtGetDoplerMask(const DOPLER_MASK& mask)
{
    m_msgOut.BuildEvtGetDoplerMask(mask);
    SendEvent("OnEvtGetDoplerMask", "%d,%d", mask.tag, mask.count);
}

void CKxNetDevicePTZDunmere::OnEvtDoplerAlarm(int value, int angle)
{
    m_msgEvent.BuildEvtDoplerAlarm(value, angle);
    SendUnsolicited("OnEvtDoplerAlarm", "%d,%d", value, angle);
}

void CKxNetDevicePTZDunmere::OnEvtInit()
{
    m_msgEvent.BuildEvtInit();
    SendUnsolicited("OnEvtInit", "%s", "");
}

void CKxNetDevicePTZDunmere::SetCameraAddress(int address)
{
    // The bus address keeps just the low byte: 300 would give 44 there, so the two agree only for
    // 0..255.
    SetAddress(address);
    SetBusAddress(address & 0xFF);
}

int CKxNetDevicePTZDunmere::SetBaudRate(int baud)
{
    CKxNetSocket* socket = GetSocket();
    return socket ? socket->SetBaudRate(baud) : 0;
}
