/*
 * Drives a serial line's state machine through a subclass whose hooks journal their calls, so a
 * test can compare the order of the steps with what it expects. The value a hook returns picks the
 * next state: idle starts a write or waits, and a write leads through a read and a short sleep
 * back to idle. The line works on its own thread, so the journal and the request flag share a
 * mutex and the tests poll for an outcome. The fixture's cases run on a fake connection and clock;
 * the last case uses a pty whose far end gets closed.
 */
#include "core/base/KxLogCapture.h"
#include "devices/SocketRS232.h"
#include "devices/tests/SiteFake.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::Bytes;

TEST(RS232Line, WriteWaitGrowsWithLengthAndShrinksWithRate)
{
    // A length of 0 gives 400 ms, so the 12 bytes add 50 ms at this rate.
    EXPECT_EQ(450, CSocketRS232::WriteWaitMs(12, 9600));
    EXPECT_GE(CSocketRS232::WriteWaitMs(12, 1200), 100 + 400); // 12 bytes need 100 ms at 1200
    EXPECT_GT(CSocketRS232::WriteWaitMs(100, 9600), CSocketRS232::WriteWaitMs(12, 9600));
    EXPECT_LT(CSocketRS232::WriteWaitMs(12, 115200), CSocketRS232::WriteWaitMs(12, 9600));
    EXPECT_EQ(400, CSocketRS232::WriteWaitMs(0, 9600));
}

// A line whose hooks write one request, read the answer, sleep and then wait; every
// step is journalled.
class ScriptedLine : public CSocketRS232
{
public:
    ScriptedLine() : CSocketRS232(SOCKET_TYPE_RS232) {}
    // Closes while the journal, the mutex and the overridden hooks still exist; when the base
    // destructor runs they are already gone.
    ~ScriptedLine() override { Close(); }
    int Run() override { return 1; }
    int Stop() override { return 1; }
    int Create(ISocketOwner* owner, const char* port)
    {
        SetOwner(owner);
        return PostCreation(Open(port, 9600, 8, KX_NOPARITY, KX_ONESTOPBIT), "line");
    }
    using CSocketRS232::SetOwner;

    std::vector<std::string> Journal()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_journal;
    }
    // Requests another round of the script.
    void Again()
    {
        {
            // The flag is set before the wake. A line woken first could pass OnIdle, find nothing
            // pending and wait again.
            std::lock_guard<std::mutex> g(m_mutex);
            m_pending = true;
        }
        Wake();
    }

protected:
    int OnIdle() override
    {
        // Locks here and not through Note, which takes the same non-recursive mutex. The flag is
        // read and cleared under one lock, so several calls of Again before this point make one
        // round.
        std::lock_guard<std::mutex> g(m_mutex);
        m_journal.push_back("idle");
        const bool go = m_pending;
        m_pending = false;
        return go ? ST_WRITE : ST_WAIT;
    }
    void OnError(int code) override { Note("error " + std::to_string(code)); }
    void GetWriteData(BYTE* buffer, int* length) override
    {
        Note("write");
        std::memcpy(buffer, "ABC", 3);
        *length = 3;
    }
    int OnWritten() override
    {
        Note("written");
        return ST_READ;
    }
    void GetReadParams(int* count, int* timeoutMs) override
    {
        Note("read params");
        *count = 3;
        *timeoutMs = 100;
    }
    int OnRead(const BYTE* data, int length) override
    {
        // An answer of no bytes is journalled as "read " with the trailing space, which the tests
        // match.
        Note("read " + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
        return ST_SLEEP;
    }
    int GetSleep(int* ms) override
    {
        Note("sleep");
        *ms = 1;
        return ST_IDLE;
    }
    std::string GetLineText(int ok) const override { return ok ? "port back" : "port lost"; }

private:
    void Note(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_journal.push_back(s);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_journal;
    // Starts true, so the first round runs without a call of Again.
    bool m_pending = true;
};

struct RS232Machine : ::testing::Test
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection wire{clock.Clock()};
    // Declared last and so destroyed first: the line closes while the connection and the clock it
    // runs on still exist.
    ScriptedLine line;
    void SetUp() override { CKxLogCapture::Silence(); }
    bool Ends(const std::vector<std::string>& tail)
    {
        return kit::EventuallyWithin(kit::kEventuallyMs, [&] {
            // Both iterators must come from one snapshot, and the size check keeps the subtraction
            // from going before its beginning.
            const auto j = line.Journal();
            return j.size() >= tail.size() && std::equal(tail.begin(), tail.end(), j.end() - static_cast<long>(tail.size()));
        });
    }
};

TEST_F(RS232Machine, HooksRunInStateOrderAndTheLineWaitsForAWake)
{
    wire.SetResponder([](const Bytes&) { return Bytes{'x', 'y', 'z'}; });
    ASSERT_EQ(1, line.OpenOn(&wire));
    ASSERT_TRUE(Ends({"idle", "write", "written", "read params", "read xyz", "sleep", "idle"}));
    EXPECT_EQ((Bytes{'A', 'B', 'C'}), wire.Written());
    EXPECT_GE(wire.PurgeCalls(), 1); // late input goes before a request
    line.Again();
    // The first round already ends in the tail compared below, so the second write has to be seen
    // first; GetWriteData has journalled by then and the old tail no longer matches.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return wire.Writes().size() == 2; }));
    ASSERT_TRUE(Ends({"read xyz", "sleep", "idle"}));
}

// The read step waits for the count it asked for, then takes every byte queued with it.
TEST_F(RS232Machine, OneArrivalIsReadWhole)
{
    wire.SetResponder([](const Bytes&) { return Bytes{'x', 'y', 'z', 'U', 'V'}; });
    ASSERT_EQ(1, line.OpenOn(&wire));
    ASSERT_TRUE(Ends({"read params", "read xyzUV", "sleep", "idle"}));
}

TEST_F(RS232Machine, WriteFailuresAreReportedAndTheLineGoesOn)
{
    wire.FailWrites(1);
    ASSERT_EQ(1, line.OpenOn(&wire));
    // OnIdle cleared the flag before the write failed, so the line rests here and does not repeat
    // the request by itself.
    ASSERT_TRUE(Ends({"idle", "write", "error 1", "idle"}));
    wire.SetShortWrite(2);
    line.Again();
    ASSERT_TRUE(Ends({"write", "error 4", "idle"}));
    wire.SetShortWrite(-1);
    line.Again();
    ASSERT_TRUE(Ends({"read ", "sleep", "idle"})); // nothing answered: an empty read
}

// The port goes away under the line: one red event, the thread stays and retries.
TEST(RS232LineLost, PortThatCannotBeReopenedIsRetriedWithOneRedEvent)
{
    CKxLogCapture::Silence();
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    devtest::FakeSite site;
    ScriptedLine line;
    ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
    site.Drain();
    // Five entries reach from "idle" to the first read, so the port has worked before it is taken
    // away.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.Journal().size() >= 5; }));
    pty.CloseMaster();
    line.Again();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        const auto j = line.Journal();
        // Either code will do, since the loss may show up in different steps of the line.
        return std::find(j.begin(), j.end(), "error 7") != j.end() ||
               std::find(j.begin(), j.end(), "error 1") != j.end();
    }));
    std::vector<EVENT> events;
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        auto more = site.Drain();
        events.insert(events.end(), more.begin(), more.end());
        return !events.empty();
    }));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("port lost", std::string(GetEventText(events[0])));
    EXPECT_EQ(0, events[0].subState);
    EXPECT_EQ(1, line.IsCreated()); // the line itself stays; only its port is gone
    line.Close();                   // the retry wait ends on the stop
}

} // namespace
