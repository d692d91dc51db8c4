/*
 * Opens, retunes and closes the line, and in spy mode replaces the base transaction with one that
 * reads a request and looks up its device. Open and OpenOn keep one order: close, attach the codec
 * if there is a port, set the spy flag, then start the thread last, so it begins on a finished
 * setup. The device list is walked under the device lock, and the spy flag is atomic because
 * LinkDevice and the transaction both read it.
 */
#include "drivers/md/KxNetSocketMD.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "drivers/base/KxLineClose.h"

KX_BUILD_STAMP();


CKxNetSocketMD::CKxNetSocketMD() = default;

// The thread ends before the port and codec members go; the base unlinks the devices.
CKxNetSocketMD::~CKxNetSocketMD()
{
    StopBeforeDestruction();
    Close();
}

int CKxNetSocketMD::Open(const char* port, int baud, int spy, int skipPort)
{
    // While the old thread outlives its stop it still uses codec and port, so nothing below may
    // touch them.
    if (!Close())
        return 0;
    int opened = 1;
    if (!skipPort) {
        // A port missing now is watched: the line runs on it and finds the bus when it comes.
        opened = m_connection.Open(port, baud, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126);
        if (!opened && !m_connection.WatchMissing())
            return 0;
        if (!m_protocol.Attach(&m_connection))
            return 0;
        m_connection.SetAbortEvent(GetStopEvent());
    }
    SetSpyMode(spy);
    // Start is evaluated first, so the thread runs even when opened is 0. A caller that gets 0 may
    // still have a running line to close.
    return Start(&m_protocol) && opened ? 1 : 0;
}

void CKxNetSocketMD::SetSpyMode(int spy)
{
    m_nSpy = spy;
    m_protocol.SetListenOnly(spy != 0);
    // Devices linked before a reopen learn the new flag too.
    CKxLock lock(GetDeviceLock());
    for (int i = 0; i < GetDeviceCount(); ++i)
        if (auto* md = dynamic_cast<CKxNetDeviceMD*>(GetDevice(i)))
            md->SetHostMode(spy);
}

int CKxNetSocketMD::OpenOn(CConnectionRS232* connection, int spy)
{
    if (!Close())
        return 0;
    if (connection) {
        m_protocol.Attach(connection);
        connection->SetAbortEvent(GetStopEvent());
    }
    SetSpyMode(spy);
    return Start(&m_protocol);
}

int CKxNetSocketMD::Close()
{
    if (!Stop(1))
        return 0;
    KxDetachLine(m_protocol, m_connection);
    return 1;
}

int CKxNetSocketMD::SetBaudRate(int baud)
{
    // Asks the codec, not m_connection, so a connection given to OpenOn is retuned too.
    CConnectionRS232* c = m_protocol.GetConnection();
    if (!c || !c->IsOpen())
        return 0;
    if (c->GetBaudRate() == baud)
        return 1;
    return c->SetBaudRate(baud);
}

int CKxNetSocketMD::LinkDevice(CKxNetSocketDevice* device)
{
    if (!device)
        return 0;
    // A device on another line keeps that line's flag: the link below refuses it.
    if (CKxNetSocket* current = device->GetSocket(); current && current != this)
        return 0;
    if (auto* md = dynamic_cast<CKxNetDeviceMD*>(device))
        md->SetHostMode(m_nSpy.load());
    return CKxNetSocket::LinkDevice(device);
}

int CKxNetSocketMD::OnTransaction()
{
    if (!m_nSpy.load())
        return CKxNetSocket::OnTransaction();
    try {
        BYTE* payload = nullptr;
        int length = 0;
        // Flag 0 takes frames with the master bit set. A quiet bus ends here after the timeout and
        // counts as a failure.
        if (!m_protocol.Read(&payload, &length, kSpyReadTimeoutMs, 0)) {
            CKxLogger::Log(12, KX_WARNING, this, "CKxNetSocketMD::OnTransaction", "%s", "read host command failed");
            CountResult(0);
            return 0;
        }
        // An empty payload still makes a valid frame, such as 55 80 D5, but then payload[0] holds
        // no address from it.
        if (length < 1) {
            CKxLogger::Log(12, KX_WARNING, this, "CKxNetSocketMD::OnTransaction", "%s", "frame without address");
            return 0;
        }
        const int address = payload[0];
        // Held until DeviceProc has returned, not just for the search.
        CKxLock lock(GetDeviceLock());
        CKxNetSocketDevice* target = nullptr;
        for (int i = 0; i < GetDeviceCount(); ++i) {
            auto* md = dynamic_cast<CKxNetDeviceMD*>(GetDevice(i));
            if (md && md->GetBusAddress() == address) {
                target = md;
                break;
            }
        }
        if (!target) {
            CKxLogger::Log(12, KX_WARNING, this, "CKxNetSocketMD::OnTransaction", "can't find device with address %d",
                           address);
            return 0;
        }
        // The device gets the codec, not the payload: it fetches the request with GetLastFrame,
        // which keeps it until the next Read.
        const int ok = target->DeviceProc(this, &m_protocol);
        if (!ok)
            CKxLogger::Log(12, KX_WARNING, this, "CKxNetSocketMD::OnTransaction", "%s", "read device command failed");
        CountResult(ok);
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetSocketMD::OnTransaction");
        MarkFailed();
    }
    // Spy mode returns 0 after a success too; the outcome goes through CountResult.
    return 0;
}
