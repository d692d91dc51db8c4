// Frame codec base: cuts a connection's byte stream into the frames of one protocol.
#pragma once

#include "platform/WinTypes.h"

class CConnectionRS232;

class CKxProtocol
{
public:
    CKxProtocol() = default;
    virtual ~CKxProtocol() = default;
    CKxProtocol(const CKxProtocol&) = delete;
    CKxProtocol& operator=(const CKxProtocol&) = delete;

    // 1 when the whole frame was written; flag is protocol-specific.
    virtual int Write(const BYTE* payload, int length, int timeoutMs, int flag) = 0;
    // 1 when a valid frame arrived; *payload points into the receive buffer and stays
    // valid until the next call on the codec.
    virtual int Read(BYTE** payload, int* length, int timeoutMs, int flag) = 0;
    // Up to attempts times: write (a failed write ends with 0), then read; 1 on the
    // first frame read.
    virtual int Transact(const BYTE* request, int length, BYTE** reply, int* replyLength, int timeoutMs,
                         int attempts, int flag);

    // Empties the receive buffer and keeps the connection (not owned). 1.
    virtual int Attach(CConnectionRS232* connection);
    virtual void Detach();
    CConnectionRS232* GetConnection() const { return m_pConnection; }

protected:
    // Drops what the receive buffer holds.
    virtual void ResetBuffer() {}

    CConnectionRS232* m_pConnection = nullptr;
};
