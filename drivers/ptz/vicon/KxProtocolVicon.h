// Vicon S2000 codec: replies have the fixed length the driver announces with each
// frame; their bytes are not examined, but the echo of our own frame is skipped.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolVicon : public CKxProtocolPTZStream
{
public:
    CKxProtocolVicon();

    void SetAddress(BYTE address) { m_address = address; }
    void SetReplyLength(int length) { m_nReplyLength = length; }
    int GetReplyLength() const { return m_nReplyLength; }

    // Collects exactly the announced number of bytes within the time-out, behind any
    // echo of the frame just written.
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    BYTE m_address = 1;
    int m_nReplyLength = 1;
};
