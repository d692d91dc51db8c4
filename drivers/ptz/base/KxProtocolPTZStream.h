// Receive side shared by the PTZ make codecs: a byte buffer filled from the connection
// within one overall deadline, frames cut out by the make's scanner, and the last
// frame written kept for echo checks. Found frames are copied out, so the payload
// pointer stays valid until the next call on the codec.
#pragma once

#include "drivers/base/KxProtocol.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

class CKxProtocolPTZStream : public CKxProtocol
{
public:
    // capacity: receive buffer size; maxWrite: the longest frame the make writes.
    CKxProtocolPTZStream(int capacity, int maxWrite);

    // 0 when longer than maxWrite or without a connection; otherwise drops unread input
    // (a late answer to an earlier request is never read as this one's) and writes.
    int Write(const BYTE* payload, int length, int timeoutMs, int flag) override;

    int GetFill() const { return m_nFill; }

protected:
    void ResetBuffer() override { m_nFill = 0; }
    static int64_t Now();
    // Reads at least one more byte before the deadline (and whatever else is waiting).
    bool ReadMore(int64_t deadline);
    // Removes the first count bytes.
    void Drop(int count);
    // Copies count bytes at offset out as the returned frame, then drops them.
    void TakeFrame(int offset, int count, BYTE** payload, int* length);
    bool IsEchoAt(int offset, int count) const;

    std::vector<BYTE> m_buffer;
    int m_nFill = 0;
    std::vector<BYTE> m_frame;
    std::vector<BYTE> m_written;
    int m_nMaxWrite;
};
