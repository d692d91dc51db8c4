/*
 * Links the driver to the object tree and the line: its notifications become events or a baud rate
 * change, and incoming messages become driver commands.
 */
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

void CKxNetDeviceMic1300PTZ::OnEvtSetAddress(BYTE newAddress)
{
    OutMessage().BuildEvt142(newAddress);
    SendEvent("OnEvtSetAddress", "%d", newAddress);
}

void CKxNetDeviceMic1300PTZ::OnEvtSetupDone()
{
    OutMessage().BuildEvt143();
    SendEvent("OnEvtSetupDone", "%s", "");
}

void CKxNetDeviceMic1300PTZ::OnEvtLineSpeed(int slow)
{
    if (CKxNetSocket* socket = GetSocket()) {
        socket->SetBaudRate(slow ? 1200 : 9600);
    }
}

// True means the code belongs to this make, even when its value cannot be read or the driver
// refuses the command.
bool CKxNetDeviceMic1300PTZ::ServeMakeCommand(int code, const CKxNetMessagePTZ& in)
{
    switch (code) {
    case CMD_WIPER: {
        int v = 0;
        if (in.GetInt(v)) {
            CmdWiper(v);
        }
        return true;
    }
    case CMD_PTZ_13: {
        BYTE a = 0;
        // CmdSetAddress also returns 0 when busy, so only address 0 is reported as bad.
        if (in.GetByte(a) && !CmdSetAddress(a) && a == 0) {
            OnEvtCommandError(CMD_PTZ_13, "%s", KX_TEXT_BAD_ADDRESS);
        }
        return true;
    }
    case CMD_PTZ_14: CmdSetup(); return true;
    default: return false;
    }
}

int CKxNetSocketMic1300PTZ::SetBaudRate(int baud)
{
    // The codec's connection: the port, or whatever a test runs the line over.
    CConnectionRS232* c = GetCodec().GetConnection();
    if (c == nullptr) {
        return 0;
    }
    // Set-up asks for a rate before each frame, so an unchanged one leaves the port alone.
    if (c->GetBaudRate() == baud) {
        return 1;
    }
    return c->SetBaudRate(baud);
}
