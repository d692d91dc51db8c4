/*
 * Builds and parses bus frames. Write encodes a payload and sends it in one piece; Read gathers
 * bytes in m_buffer, looks for a frame start, checks the sum and copies the payload to m_frame.
 * m_nPos and m_nCount mark the unread part of m_buffer, which outlasts a Read, so a frame cut by
 * one deadline can be completed by the next call. A Write that passes its checks clears that part.
 * The payload pointer Read hands out leads into m_frame, so a later Read may overwrite it.
 */
#include "drivers/md/KxProtocolMD.h"

#include "core/net/KxConnection.h"
#include "platform/Clock.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {
int64_t Now() { return plat::GetClock().MonotonicMs(); }
} // namespace

BYTE CKxProtocolMD::CheckSum(const BYTE* data, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    // The sum wraps at 256: 0x155 gives 0x55.
    return static_cast<BYTE>(sum & 0xFF);
}

int CKxProtocolMD::Encode(const BYTE* payload, int length, int flag, BYTE* out)
{
    if (length < 0 || length > KX_MD_MAX_PAYLOAD || (length > 0 && !payload) || !out)
        return 0;
    out[0] = KX_MD_SYNC;
    // A length of at most 60 leaves bit 7 free for the direction: 2 with the master bit becomes
    // 0x82.
    out[1] = static_cast<BYTE>(length | (flag ? KX_MD_MASTER : 0));
    if (length > 0)
        std::memcpy(out + 2, payload, static_cast<size_t>(length));
    out[2 + length] = CheckSum(out, length + 2);
    return length + 3;
}

int CKxProtocolMD::Write(const BYTE* payload, int length, int timeoutMs, int flag)
{
    BYTE frame[KX_MD_MAX_FRAME];
    const int n = Encode(payload, length, flag, frame);
    if (n == 0 || !m_pConnection || m_bListenOnly)
        return 0;
    // Bytes already taken from the port are forgotten too, since PurgeInput can't reach them.
    ResetBuffer();
    // A master drops late answers still queued, so none is taken for this request's.
    if (flag)
        m_pConnection->PurgeInput();
    return m_pConnection->Write(frame, n, timeoutMs) == n ? 1 : 0;
}

int CKxProtocolMD::GetLastFrame(const BYTE** payload, int* length) const
{
    if (m_nFrame < 0)
        return 0;
    if (payload)
        *payload = m_frame;
    if (length)
        *length = m_nFrame;
    return 1;
}

// Makes one port read at most and returns 1 once want unread bytes are buffered. Past the deadline
// it still reads, with a timeout of 0.
int CKxProtocolMD::FillTo(int want, int64_t deadline)
{
    if (want > static_cast<int>(sizeof m_buffer))
        want = static_cast<int>(sizeof m_buffer);
    if (m_nCount >= want)
        return 1;
    // Unread bytes move to the front when the rest would not fit: at m_nPos 4, a 63-byte frame
    // would end at 67 of 64.
    if (m_nPos + want > static_cast<int>(sizeof m_buffer)) {
        std::memmove(m_buffer, m_buffer + m_nPos, static_cast<size_t>(m_nCount));
        m_nPos = 0;
    }
    const int64_t left = deadline - Now();
    const int got = m_pConnection->Read(m_buffer + m_nPos + m_nCount, want - m_nCount, left > 0 ? static_cast<int>(left) : 0);
    if (got > 0)
        m_nCount += got > want - m_nCount ? want - m_nCount : got;
    return m_nCount >= want ? 1 : 0;
}

int CKxProtocolMD::Read(BYTE** payload, int* length, int timeoutMs, int flag)
{
    // After a failed Read, GetLastFrame returns 0 instead of an older request.
    m_nFrame = -1;
    if (!m_pConnection)
        return 0;
    const int64_t start = Now();
    const int64_t deadline = start + (timeoutMs > 0 ? timeoutMs : 0);
    const bool master = flag != 0;
    bool accepted = false;
    for (;;) {
        // 1: unread bytes to the front.
        if (m_nPos > 0) {
            std::memmove(m_buffer, m_buffer + m_nPos, static_cast<size_t>(m_nCount));
            m_nPos = 0;
        }
        int consumed = 0;
        // 2: synchronise on a sync byte with a possible length.
        for (;;) {
            if (m_nCount < 2 && !FillTo(2, deadline))
                break;
            const BYTE* b = m_buffer + m_nPos;
            const int len = b[1] & 0x7F;
            if (b[0] == KX_MD_SYNC && len <= KX_MD_MAX_PAYLOAD) {
                // The result can be ignored: step 3 counts the bytes again and treats a short
                // frame as cut.
                FillTo(len + 3, deadline);
                break;
            }
            ++m_nPos;
            --m_nCount;
            ++consumed;
            // Without this check, endless noise would hold the call here past its deadline.
            if (Now() >= deadline)
                break;
        }
        // 3: parse what is buffered.
        bool cut = false;
        while (m_nCount >= 3) {
            const BYTE* b = m_buffer + m_nPos;
            const int len = b[1] & 0x7F;
            if (b[0] == KX_MD_SYNC && len <= KX_MD_MAX_PAYLOAD) {
                if (m_nCount < len + 3) {
                    cut = true; // cut short: stays buffered for the next call
                    break;
                }
                if (CheckSum(b, len + 2) == b[len + 2]) {
                    const bool fromMaster = (b[1] & KX_MD_MASTER) != 0;
                    // A master passes flag 1 and takes frames with bit 7 clear; a listener passes
                    // 0 and takes those with it set.
                    if (fromMaster != master) {
                        std::memcpy(m_frame, b + 2, static_cast<size_t>(len));
                        m_nFrame = len;
                        accepted = true;
                    }
                    // else: our own request heard back on the bus, skipped
                    m_nPos += len + 3;
                    m_nCount -= len + 3;
                    consumed += len + 3;
                    continue;
                }
            }
            // A bad start or sum drops one byte, not the whole frame, because a real frame may
            // begin inside the false one.
            ++m_nPos;
            --m_nCount;
            ++consumed;
        }
        // 4: after an echo the answer follows, after a broken frame maybe a good one:
        // go on while bytes keep coming, within the same deadline.
        if (!cut && !accepted && consumed > 0 && Now() < deadline)
            continue;
        break;
    }
    if (!accepted)
        return 0;
    if (payload)
        *payload = m_frame;
    if (length)
        *length = m_nFrame;
    return 1;
}
