// MIC1-300 codec: ASCII frames from address 0, ours (or a second one while an address
// change is confirmed), echoes of requests heard on the line skipped; the last reply
// found in one read wins.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolMic1300 : public CKxProtocolPTZStream
{
public:
    CKxProtocolMic1300();

    void SetAddress(BYTE address) { m_address = address; }
    BYTE GetAddress() const { return m_address; }
    // Replies from this address count too (-1: none).
    void SetSecondAddress(int address) { m_nSecond = address; }
    void SetAcceptAny(int any) { m_nAcceptAny = any; }

    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    BYTE m_address = 0;
    int m_nSecond = -1;
    int m_nAcceptAny = 0;
};
