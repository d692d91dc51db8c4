// American Dynamics codec: one-byte acknowledgements (behind an optional echo of the
// request) and 13-byte position answers.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolAD : public CKxProtocolPTZStream
{
public:
    enum : int { MODE_ACK = 0, MODE_ANSWER = 1 };
    // How long a lone address byte waits for more before it counts as the acknowledgement.
    static constexpr int kAckGraceMs = 20;

    CKxProtocolAD();

    void SetAddress(BYTE address) { m_address = address; }
    BYTE GetAddress() const { return m_address; }
    void SetMode(int mode) { m_nMode = mode; }
    int GetMode() const { return m_nMode; }

    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    int ReadAck(BYTE** payload, int* length, int64_t deadline);

    BYTE m_address = 0;
    int m_nMode = MODE_ACK;
};
