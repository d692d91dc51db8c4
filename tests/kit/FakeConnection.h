// A scripted serial connection on the virtual clock: the test feeds bytes (at once,
// later, in chunks, as noise), optionally loops writes back as a two-wire bus echo or
// answers them with a responder, and reads back every byte the code wrote. A read that
// finds too few bytes moves the fake clock on to the next chunk or to its deadline,
// so time-outs cost no real time. Thread-safe.
#pragma once

#include "core/net/KxConnection.h"
#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kit {

using Bytes = std::vector<uint8_t>;

class FakeConnection : public CConnectionRS232
{
public:
    explicit FakeConnection(plat::FakeClock& clock);
    ~FakeConnection() override;

    // Input script.
    void Feed(const Bytes& bytes);                         // available now
    void FeedAfter(int64_t delayMs, const Bytes& bytes);   // arrives delayMs from now
    void FeedChunked(const Bytes& bytes, size_t chunk, int64_t gapMs); // first chunk now
    void FeedNoise(size_t count, uint32_t seed);           // random bytes, available now
    // Every write comes back as input (the two-wire bus hears itself).
    void SetEcho(bool on);
    // Called for each successful write; its bytes arrive delayMs after the write.
    using Responder = std::function<Bytes(const Bytes& written)>;
    void SetResponder(Responder responder, int64_t delayMs = 0);
    // The next n writes fail (return 0, nothing sent).
    void FailWrites(int n);
    // Writes send only the first n bytes (-1: all).
    void SetShortWrite(int n);
    // The next read hangs for realMs of real time whatever its time-out and abort (a
    // port stuck in the kernel), or until EndStall, then returns up to count of the
    // given bytes.
    void StallNextRead(int realMs, const Bytes& then);
    bool HasStalled() const; // that read has begun
    void EndStall();

    // What the code wrote.
    Bytes Written() const;
    std::vector<Bytes> Writes() const;
    void ClearWritten();
    size_t PendingInput() const; // bytes fed and not read yet (arrived or not)
    int ReadCalls() const;
    int PurgeCalls() const;
    int RtsState() const;
    int DtrState() const;

    int Read(BYTE* buffer, int count, int timeoutMs) override;
    int Write(const BYTE* buffer, int length, int timeoutMs) override;
    int SetRTS(int on) override;
    int SetDTR(int on) override;
    int PurgeInput() override;
    int Flush() override { return 1; }
    int IsOpen() const override { return 1; }
    int GetModemStatus(DWORD* status) override;
    int SetBaudRate(int baud) override;
    void SetModemStatus(DWORD status);

private:
    struct Chunk
    {
        int64_t at;
        Bytes bytes;
    };
    void AddLocked(int64_t at, const Bytes& bytes);

    plat::FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::deque<Chunk> m_script; // sorted by time
    bool m_echo = false;
    Responder m_responder;
    int64_t m_responderDelay = 0;
    int m_failWrites = 0;
    int m_shortWrite = -1;
    int m_stallMs = -1;
    Bytes m_stallBytes;
    bool m_stalled = false;
    bool m_stallEnded = false;
    std::condition_variable m_stallCv;
    Bytes m_written;
    std::vector<Bytes> m_writes;
    int m_reads = 0;
    int m_purges = 0;
    int m_rts = 0;
    int m_dtr = 0;
    DWORD m_modem = 0;
};

// Installs a fake clock for the process while it lives.
class ScopedFakeClock
{
public:
    ScopedFakeClock() { plat::SetClock(&m_clock); }
    ~ScopedFakeClock() { plat::SetClock(nullptr); }
    plat::FakeClock& Clock() { return m_clock; }

private:
    plat::FakeClock m_clock;
};

} // namespace kit
