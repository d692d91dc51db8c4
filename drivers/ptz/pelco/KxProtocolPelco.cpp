#include "drivers/ptz/pelco/KxProtocolPelco.h"

#include "core/net/KxConnection.h"
#include "platform/Clock.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

int CKxProtocolPelco::Write(const BYTE* frame, int length, int timeoutMs, int /*flag*/)
{
    if (!frame || length <= 0 || length > kBufferSize) return 0;
    ResetBuffer();
    if (!m_pConnection) return 0;
    // An answer that came after its time-out must not be read as the next one.
    m_pConnection->PurgeInput();
    m_nLastLength = length <= pelco::kFrameLength ? length : 0;
    if (m_nLastLength) std::memcpy(m_last, frame, m_nLastLength);
    return m_pConnection->Write(frame, length, timeoutMs) == length ? 1 : 0;
}

void CKxProtocolPelco::Drop(int n)
{
    m_nPos += n;
    m_nCount -= n;
    m_nDropped += n;
    if (m_nCount == 0) m_nPos = 0;
}

void CKxProtocolPelco::Compact()
{
    if (m_nPos > 0 && m_nCount > 0) std::memmove(m_buffer, m_buffer + m_nPos, m_nCount);
    m_nPos = 0;
}

int CKxProtocolPelco::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    if (!payload || !length || !m_pConnection) return 0;
    const int want = m_nExpected;
    const int64_t start = plat::GetClock().MonotonicMs();
    bool waitOver = false;
    for (;;) {
        // Parse what is buffered; need = bytes still missing from the frame at the front.
        int need = 0;
        while (m_nCount > 0) {
            const BYTE* b = m_buffer + m_nPos;
            if (b[0] != pelco::kSync) {
                Drop(1);
                continue;
            }
            if (m_nLastLength > 0) {
                const int n = m_nCount < m_nLastLength ? m_nCount : m_nLastLength;
                if (std::memcmp(b, m_last, n) == 0) {
                    if (n == m_nLastLength) {
                        Drop(n); // our own request heard back
                        continue;
                    }
                    need = m_nLastLength - m_nCount; // wait to tell an echo from the answer
                    break;
                }
            }
            if (m_nCount < want) {
                need = want - m_nCount;
                break;
            }
            if (pelco::CheckReply(b, want, want, m_address) == pelco::ReplyCheck::Ok) {
                *payload = m_buffer + m_nPos;
                *length = want;
                m_nPos += want;
                m_nCount -= want;
                return 1;
            }
            Drop(1);
        }
        const int64_t remaining = timeoutMs - (plat::GetClock().MonotonicMs() - start);
        if (remaining <= 0 || waitOver) {
            // Out of time with a possible echo prefix buffered: it may be the answer itself.
            if (m_nCount >= want && m_buffer[m_nPos] == pelco::kSync &&
                pelco::CheckReply(m_buffer + m_nPos, want, want, m_address) == pelco::ReplyCheck::Ok) {
                *payload = m_buffer + m_nPos;
                *length = want;
                m_nPos += want;
                m_nCount -= want;
                return 1;
            }
            return 0;
        }
        if (need <= 0) need = want;
        Compact();
        if (need > kBufferSize - m_nCount) need = kBufferSize - m_nCount;
        if (need <= 0) {
            Drop(1); // cannot happen with a 128-byte buffer and 7-byte frames; keeps the loop finite
            continue;
        }
        const int got = m_pConnection->Read(m_buffer + m_nCount, need, static_cast<int>(remaining));
        if (got > 0) {
            m_nCount += got;
        } else {
            // Nothing within the time left, or the port is gone or stopping: asking again
            // at once would spin the line thread until the deadline.
            waitOver = true;
        }
    }
}
