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
    // No frame at offset: drops what is before it (at the time-out also an unfinished
    // header there) or reads more; false once the time-out has passed.
    bool SkipNoise(bool incomplete, int offset, bool& timedOut, int64_t deadline);
    // The read loop of a make whose scan(buffer, fill) finds {kind, offset, length} with
    // kinds Frame and Incomplete: the first frame, our own request skipped when skipEcho.
    template <class ScanFn>
    int ReadScanned(int timeoutMs, bool skipEcho, BYTE** payload, int* length, ScanFn scan);

    std::vector<BYTE> m_buffer;
    int m_nFill = 0;
    std::vector<BYTE> m_frame;
    std::vector<BYTE> m_written;
    int m_nMaxWrite;
};

template <class ScanFn>
int CKxProtocolPTZStream::ReadScanned(int timeoutMs, bool skipEcho, BYTE** payload, int* length, ScanFn scan)
{
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    bool timedOut = false;
    for (;;) {
        const auto f = scan(m_buffer.data(), m_nFill);
        using Kind = decltype(f.kind);
        if (f.kind == Kind::Frame) {
            if (skipEcho && IsEchoAt(f.offset, f.length)) {
                Drop(f.offset + f.length); // our own request heard on the line
                continue;
            }
            TakeFrame(f.offset, f.length, payload, length);
            return 1;
        }
        if (!SkipNoise(f.kind == Kind::Incomplete, f.offset, timedOut, deadline)) {
            return 0;
        }
    }
}
