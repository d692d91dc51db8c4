// The multi-drop line: an RS-485 port, the frame codec and the spy-mode flag. As
// master it polls its devices round robin; in spy mode it listens to another master
// and hands each request to the device with the frame's address.
#pragma once

#include "core/net/KxConnection.h"
#include "core/net/KxNetSocket.h"
#include "drivers/md/KxProtocolMD.h"

#include <atomic>

class CKxNetSocketMD : public CKxNetSocket
{
public:
    CKxNetSocketMD();
    ~CKxNetSocketMD() override;

    // skipPort: demo, the thread runs with a codec without connection.
    // Otherwise 8N1, queues of 126 bytes. Devices already linked learn the spy flag. A
    // port missing now gives 0, and the thread runs on it watched (WatchMissing).
    int Open(const char* port, int baud, int spy, int skipPort);
    // 0 while the line thread outlives its stop: port and codec are left to it.
    int Close();

    int SetBaudRate(int baud) override;
    int OnTransaction() override;
    // Hands the spy flag to a CKxNetDeviceMD, then links it.
    int LinkDevice(CKxNetSocketDevice* device) override;

    int GetSpyMode() const { return m_nSpy.load(); }
    CConnectionRS485& GetConnection() { return m_connection; }
    CKxProtocolMD& GetCodec() { return m_protocol; }

    // Test seam: a line over any connection (a scripted fake); Open(nullptr...) is
    // not needed then. The connection is not owned.
    int OpenOn(CConnectionRS232* connection, int spy);

    static constexpr int kSpyReadTimeoutMs = 100;

private:
    void SetSpyMode(int spy);

    CConnectionRS485 m_connection;
    CKxProtocolMD m_protocol;
    std::atomic<int> m_nSpy{0};
};
