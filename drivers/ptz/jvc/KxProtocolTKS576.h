// JVC TK-S576 codec: in acknowledgement mode the first 0xA0 is the answer; in data mode
// a frame of 0xA0, 0x8n and (n + 1) * 6 - 1 more bytes.
#pragma once

#include "drivers/ptz/base/KxProtocolPTZStream.h"

class CKxProtocolTKS576 : public CKxProtocolPTZStream
{
public:
    CKxProtocolTKS576();

    void SetAddress(BYTE address) { m_address = address; }
    // 1 acknowledgement only, 0 data answer.
    void SetShortReply(int shortReply) { m_nShortReply = shortReply; }
    int GetShortReply() const { return m_nShortReply; }

    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override;

private:
    BYTE m_address = 0;
    int m_nShortReply = 1;
};
