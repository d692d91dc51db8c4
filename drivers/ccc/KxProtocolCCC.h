// Host link requests: byte 0 has bit 7 set (address in bits 0..6), byte 1 has bit 7
// clear and bit 6 set (command bits 0..5). Replies go out as they are.
#pragma once

#include "drivers/base/KxProtocol.h"

class CKxProtocolCCC : public CKxProtocol
{
public:
    // 0 when length > 2; the flag is ignored.
    int Write(const BYTE* data, int length, int timeoutMs, int flag) override;
    // 1 when a request was found (the last one buffered); the whole call, resync
    // included, ends by timeoutMs.
    int Read(BYTE** data, int* length, int timeoutMs, int flag) override;

    static bool IsRequest(BYTE b0, BYTE b1) { return (b0 & 0x80) && !(b1 & 0x80) && (b1 & 0x40); }

protected:
    void ResetBuffer() override { m_nPos = 0; m_nCount = 0; }

private:
    BYTE m_buffer[4] = {};
    BYTE m_request[2] = {};
    int m_nPos = 0;
    int m_nCount = 0;
};
