/*
 * Picks two-byte requests out of a byte stream and sends replies of up to two bytes unchanged.
 * Unread bytes wait in m_buffer between reads, m_nPos marking their start and m_nCount their
 * number. Read hands out a pointer to m_request, valid until a later read finds another request,
 * and Write empties the buffer so that old bytes are not joined to what comes after the reply.
 */
#include "drivers/ccc/KxProtocolCCC.h"

#include "core/net/KxConnection.h"
#include "platform/Clock.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {
int64_t Now() { return plat::GetClock().MonotonicMs(); }
} // namespace

int CKxProtocolCCC::Write(const BYTE* data, int length, int timeoutMs, int)
{
    if (!data || length < 0 || length > 2 || !m_pConnection)
        return 0;
    ResetBuffer();
    return m_pConnection->Write(data, length, timeoutMs) == length ? 1 : 0;
}

int CKxProtocolCCC::Read(BYTE** data, int* length, int timeoutMs, int)
{
    if (!m_pConnection)
        return 0;
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    // Leftover bytes move to the front because the loop below tests and fills from index 0.
    if (m_nPos > 0) {
        std::memmove(m_buffer, m_buffer + m_nPos, static_cast<size_t>(m_nCount));
        m_nPos = 0;
    }
    // Resync one byte at a time, but never past the deadline: a noisy line must not
    // keep the thread from seeing its stop.
    for (;;) {
        if (m_nCount < 2) {
            const int64_t left = deadline - Now();
            const int got = m_pConnection->Read(m_buffer + m_nCount, 2 - m_nCount,
                                                left > 0 ? static_cast<int>(left) : 0);
            if (got > 0)
                m_nCount += got > 2 - m_nCount ? 2 - m_nCount : got;
            if (m_nCount < 2)
                break;
        }
        if (IsRequest(m_buffer[0], m_buffer[1]))
            break;
        // For 12 85 41 the pair 12 85 fails, 85 moves to the front, 41 is read behind it, and 85
        // 41 matches.
        m_buffer[0] = m_buffer[1]; // drop byte 0
        m_nCount = 1;
        if (Now() >= deadline)
            break;
    }
    bool found = false;
    // A single byte left at the time-out stays buffered: 85 now and 40 in the next call still make
    // one request.
    while (m_nCount >= 2) {
        if (IsRequest(m_buffer[m_nPos], m_buffer[m_nPos + 1])) {
            m_request[0] = m_buffer[m_nPos];
            m_request[1] = m_buffer[m_nPos + 1];
            m_nPos += 2;
            m_nCount -= 2;
            found = true;
            continue;
        }
        ++m_nPos;
        --m_nCount;
    }
    if (found) {
        if (data)
            *data = m_request;
        if (length)
            *length = 2;
    }
    return found ? 1 : 0;
}
