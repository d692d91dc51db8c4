/*
 * Sends a make's request and collects the bytes that come back until a scanner finds a frame in
 * them. Write empties the buffer and keeps a copy of the request for echo checks; ReadMore appends
 * behind m_nFill, Drop moves the rest to the front, and TakeFrame copies a frame out before
 * dropping it. The bytes in use are the first m_nFill of m_buffer, so an offset from a scan holds
 * only until the next Drop.
 */
#include "drivers/ptz/base/KxProtocolPTZStream.h"

#include "core/net/KxConnection.h"
#include "platform/Clock.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

CKxProtocolPTZStream::CKxProtocolPTZStream(int capacity, int maxWrite)
    : m_buffer(static_cast<size_t>(capacity)), m_nMaxWrite(maxWrite)
{
}

int CKxProtocolPTZStream::Write(const BYTE* payload, int length, int timeoutMs, int /*flag*/)
{
    if (payload == nullptr || length <= 0 || length > m_nMaxWrite || m_pConnection == nullptr) {
        return 0;
    }
    m_nFill = 0;
    m_pConnection->PurgeInput();
    m_written.assign(payload, payload + length);
    return m_pConnection->Write(payload, length, timeoutMs) == length ? 1 : 0;
}

int64_t CKxProtocolPTZStream::Now()
{
    return plat::GetClock().MonotonicMs();
}

bool CKxProtocolPTZStream::ReadMore(int64_t deadline)
{
    if (m_pConnection == nullptr) {
        return false;
    }
    const int space = static_cast<int>(m_buffer.size()) - m_nFill;
    if (space <= 0) {
        // Full without a frame: the oldest half is noise.
        Drop(m_nFill / 2);
        return true;
    }
    const int64_t left = deadline - Now();
    if (left < 0) {
        return false;
    }
    BYTE* at = m_buffer.data() + m_nFill;
    // Waits for one byte with all the time left, then takes what else has arrived with a zero
    // wait, so a short reply is not held up until the deadline.
    if (m_pConnection->Read(at, 1, static_cast<int>(left)) != 1) {
        return false;
    }
    m_nFill += 1;
    if (space > 1) {
        const int more = m_pConnection->Read(at + 1, space - 1, 0);
        if (more > 0) {
            m_nFill += more;
        }
    }
    return true;
}

void CKxProtocolPTZStream::Drop(int count)
{
    if (count <= 0) {
        return;
    }
    if (count >= m_nFill) {
        m_nFill = 0;
        return;
    }
    std::memmove(m_buffer.data(), m_buffer.data() + count, static_cast<size_t>(m_nFill - count));
    m_nFill -= count;
}

void CKxProtocolPTZStream::TakeFrame(int offset, int count, BYTE** payload, int* length)
{
    m_frame.assign(m_buffer.begin() + offset, m_buffer.begin() + offset + count);
    Drop(offset + count);
    if (payload) {
        *payload = m_frame.data();
    }
    if (length) {
        *length = count;
    }
}

bool CKxProtocolPTZStream::IsEchoAt(int offset, int count) const
{
    return count == static_cast<int>(m_written.size()) && offset + count <= m_nFill &&
           std::memcmp(m_buffer.data() + offset, m_written.data(), static_cast<size_t>(count)) == 0;
}

bool CKxProtocolPTZStream::SkipNoise(bool incomplete, int offset, bool& timedOut, int64_t deadline)
{
    // An unfinished header at offset 3 costs four bytes here, and a frame hidden behind it can
    // still be found by the next scan.
    if (incomplete && timedOut) {
        Drop(offset + 1); // a header that never completed: look behind it
        return true;
    }
    Drop(offset);
    if (timedOut) {
        return false;
    }
    if (!ReadMore(deadline)) {
        // Still returns true this once, so the bytes already held get a scan under the time-out
        // rule.
        timedOut = true;
    }
    return true;
}
