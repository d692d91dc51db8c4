/*
 * Serves reads from a script of timed chunks and records writes, with its state behind one mutex.
 * Feeds, echoed writes and responder replies enter the script through AddLocked, which keeps it
 * sorted by arrival time; Read takes what is due and advances the shared fake clock when it needs
 * more. A stalled read is the exception: it waits in real time and bypasses the script. Set the
 * echo, responder and failure settings before the read or write they should affect.
 */
#include "tests/kit/FakeConnection.h"

#include "core/base/KxLogger.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

KX_BUILD_STAMP();

namespace kit {

FakeConnection::FakeConnection(plat::FakeClock& clock) : m_clock(clock) {}

FakeConnection::~FakeConnection() = default;

// Call with m_mutex held. upper_bound places a chunk after others with the same time, so bytes fed
// at one instant are read in feeding order. Empty input, such as a responder's empty reply, adds
// nothing.
void FakeConnection::AddLocked(int64_t at, const Bytes& bytes)
{
    if (bytes.empty())
        return;
    auto it = std::upper_bound(m_script.begin(), m_script.end(), at,
                               [](int64_t t, const Chunk& c) { return t < c.at; });
    m_script.insert(it, Chunk{at, bytes});
}

void FakeConnection::Feed(const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(m_mutex);
    AddLocked(m_clock.MonotonicMs(), bytes);
}

void FakeConnection::FeedAfter(int64_t delayMs, const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(m_mutex);
    AddLocked(m_clock.MonotonicMs() + delayMs, bytes);
}

void FakeConnection::FeedChunked(const Bytes& bytes, size_t chunk, int64_t gapMs)
{
    // A zero step would never end the loop below.
    if (chunk == 0)
        chunk = 1;
    std::lock_guard<std::mutex> g(m_mutex);
    int64_t at = m_clock.MonotonicMs();
    // Five bytes with chunk 2 and gapMs 10 become chunks of 2, 2 and 1 bytes, due 0, 10 and 20 ms
    // from now.
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        const size_t end = std::min(bytes.size(), i + chunk);
        AddLocked(at, Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(end)));
        at += gapMs;
    }
}

// The same seed gives the same bytes, so a run can be repeated. Takes no lock itself, because Feed
// locks the non-recursive mutex.
void FakeConnection::FeedNoise(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(count);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng() & 0xFF);
    Feed(b);
}

void FakeConnection::SetEcho(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_echo = on;
}

void FakeConnection::SetResponder(Responder responder, int64_t delayMs)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_responder = std::move(responder);
    m_responderDelay = delayMs;
}

void FakeConnection::FailWrites(int n)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_failWrites = n;
}

void FakeConnection::SetShortWrite(int n)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_shortWrite = n;
}

void FakeConnection::StallNextRead(int realMs, const Bytes& then)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_stallMs = realMs;
    m_stallBytes = then;
    // Both flags are reset so that the end of an earlier stall does not release this one.
    m_stalled = false;
    m_stallEnded = false;
}

void FakeConnection::EndStall()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stallEnded = true;
    }
    m_stallCv.notify_all();
}

bool FakeConnection::HasStalled() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_stalled;
}

Bytes FakeConnection::Written() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_written;
}

std::vector<Bytes> FakeConnection::Writes() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_writes;
}

void FakeConnection::ClearWritten()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_written.clear();
    m_writes.clear();
}

size_t FakeConnection::PendingInput() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    size_t n = 0;
    for (const auto& c : m_script)
        n += c.bytes.size();
    return n;
}

int FakeConnection::ReadCalls() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_reads;
}

int FakeConnection::PurgeCalls() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_purges;
}

int FakeConnection::RtsState() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_rts;
}

int FakeConnection::DtrState() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_dtr;
}

int FakeConnection::Read(BYTE* buffer, int count, int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_mutex);
    ++m_reads;
    if (!buffer || count <= 0)
        return 0;
    // Disarmed before the wait, so one read stalls once. wait_for releases the mutex meanwhile,
    // which lets HasStalled and EndStall in; an EndStall that came before the read ends the wait
    // at once. Stall bytes beyond count are dropped.
    if (m_stallMs >= 0) {
        const int ms = m_stallMs;
        Bytes then = std::move(m_stallBytes);
        m_stallMs = -1;
        m_stalled = true;
        m_stallCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_stallEnded; });
        g.unlock();
        const int n = std::min<int>(count, static_cast<int>(then.size()));
        std::copy(then.begin(), then.begin() + n, buffer);
        return n;
    }
    // A zero or negative time-out makes the deadline now: the read takes what is due and leaves
    // the clock alone.
    const int64_t deadline = m_clock.MonotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
    int got = 0;
    for (;;) {
        const int64_t now = m_clock.MonotonicMs();
        while (got < count && !m_script.empty() && m_script.front().at <= now) {
            Chunk& c = m_script.front();
            const int take = std::min<int>(count - got, static_cast<int>(c.bytes.size()));
            std::copy(c.bytes.begin(), c.bytes.begin() + take, buffer + got);
            got += take;
            c.bytes.erase(c.bytes.begin(), c.bytes.begin() + take);
            if (c.bytes.empty())
                m_script.pop_front();
        }
        if (got >= count || now >= deadline)
            return got;
        // Move the virtual time to the next arrival or to the deadline.
        int64_t next = deadline;
        // With now 100, timeoutMs 50 and a chunk at 120, the clock moves by 20 and the chunk is
        // taken; a read still short then moves 30 more and returns at 150. A chunk due exactly at
        // the deadline is still read.
        if (!m_script.empty() && m_script.front().at < next)
            next = m_script.front().at;
        m_clock.Advance(next - now);
    }
}

int FakeConnection::Write(const BYTE* buffer, int length, int)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!buffer || length <= 0)
        return 0;
    if (m_failWrites > 0) {
        --m_failWrites;
        return 0;
    }
    // With m_shortWrite 3, a write of 8 bytes sends 3, and only these are recorded, echoed and
    // given to the responder.
    const int n = (m_shortWrite >= 0 && m_shortWrite < length) ? m_shortWrite : length;
    if (n <= 0)
        return 0;
    Bytes w(buffer, buffer + n);
    m_written.insert(m_written.end(), w.begin(), w.end());
    m_writes.push_back(w);
    const int64_t now = m_clock.MonotonicMs();
    if (m_echo)
        AddLocked(now, w);
    // Runs with m_mutex held, so the responder must not call back into this connection. The echo
    // was queued first, so a reply with no delay is read after it.
    if (m_responder) {
        Bytes reply = m_responder(w);
        AddLocked(now + m_responderDelay, reply);
    }
    return n;
}

int FakeConnection::SetRTS(int on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_rts = on ? 1 : 0;
    return 1;
}

int FakeConnection::SetDTR(int on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_dtr = on ? 1 : 0;
    return 1;
}

int FakeConnection::PurgeInput()
{
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_purges;
    const int64_t now = m_clock.MonotonicMs();
    // Only what has arrived; later chunks are still on their way.
    while (!m_script.empty() && m_script.front().at <= now)
        m_script.pop_front();
    return 1;
}

int FakeConnection::GetModemStatus(DWORD* status)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (status)
        *status = m_modem;
    return 1;
}

void FakeConnection::SetModemStatus(DWORD status)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_modem = status;
}

int FakeConnection::SetBaudRate(int baud)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (baud <= 0)
        return 0;
    m_nBaudRate = baud;
    return 1;
}

} // namespace kit
