// The host link line: the host polls, this side answers each 2-byte request with the
// 2 bytes its owner fills in.
#pragma once

#include "core/net/KxConnection.h"
#include "core/net/KxNetSocket.h"
#include "drivers/ccc/KxProtocolCCC.h"

class CKxNetSocketCCC : public CKxNetSocket
{
public:
    CKxNetSocketCCC();
    ~CKxNetSocketCCC() override;

    static constexpr int kBaud = 1200;
    // kBaud 8E1, queues of 20 bytes. A port missing now gives 0, and the thread runs on
    // it watched (CConnectionRS232::WatchMissing).
    int Open(const char* port);
    // 0 while the line thread outlives its stop: port and codec are left to it.
    int Close();
    // Test seam: the line over any connection (not owned).
    int OpenOn(CConnectionRS232* connection);
    CKxProtocolCCC& GetCodec() { return m_protocol; }
    CConnectionRS232& GetConnection() { return m_connection; }

    // Always 0: the line keeps listening.
    int OnTransaction() override;
    // request: 2 bytes in; reply: 2 bytes out. Non-zero = answer the host.
    virtual int OnTransactionCCC(const BYTE* request, BYTE* reply) = 0;

    static constexpr int kReadTimeoutMs = 1000;
    static constexpr int kWriteTimeoutMs = 1000;

private:
    CConnectionRS232 m_connection;
    CKxProtocolCCC m_protocol;
};
