// The multi-drop line and the host line: application wrappers over the driver lines.
#pragma once

#include "devices/Socket.h"
#include "drivers/ccc/KxNetSocketCCC.h"
#include "drivers/md/KxNetSocketMD.h"

#include <array>
#include <atomic>
#include <mutex>

class CSocketMD : public CSocket, public CKxNetSocketMD
{
public:
    CSocketMD();
    ~CSocketMD() override;

    // Opens the bus (no port in demo mode) and posts the creation event.
    int Create(ISocketOwner* owner, const char* port, int baud, int spy);
    int Run() override;
    // Pauses the line; Stop(wait) is the driver line's own stop of its thread.
    int Stop() override;
    int Stop(int wait) override { return CKxNetSocketMD::Stop(wait); }
    // Resumes the line thread at once while the line runs; 0 otherwise.
    int Wake() override;
    int64_t GetFailureCount() const override { return CKxNetSocket::GetFailureCount(); }
    int64_t GetSuccessCount() const override { return CKxNetSocket::GetSuccessCount(); }
    int IsRunFlagSet() const { return m_nRun.load(); }

private:
    std::atomic<int> m_nRun{0};
};

// The host line. It starts paused and answers nothing until Run, which fixes the
// address table from the site's sensors; the line thread reads only that table.
class CSocketCCC : public CSocket, public CKxNetSocketCCC
{
public:
    CSocketCCC();
    ~CSocketCCC() override;

    int Create(ISocketOwner* owner, const char* port);
    // Test seam: the line over any connection (not owned).
    int CreateOn(ISocketOwner* owner, CConnectionRS232* connection, const char* port);
    int Run() override;
    int Stop() override;
    int Stop(int wait) override { return CKxNetSocketCCC::Stop(wait); }
    int64_t GetFailureCount() const override { return CKxNetSocket::GetFailureCount(); }
    int64_t GetSuccessCount() const override { return CKxNetSocket::GetSuccessCount(); }

    // Builds the address table: the first sensor in site order for each address.
    void FixAddressTable();
    // request: 2 bytes in, reply: 2 bytes out; 0 (no reply) for an unknown address.
    int OnTransactionCCC(const BYTE* request, BYTE* reply) override;

    static constexpr int kAddresses = 128;

private:
    int Created(int ok, const char* port);

    std::mutex m_tableMutex;
    std::array<IHostLinkSensor*, kAddresses> m_table{}; // under m_tableMutex
    std::atomic<int> m_nRun{0};
};
