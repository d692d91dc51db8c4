// A line whose thread outlives its stop must leave the codec and the port to it: the
// thread is still reading through them. One check for every kind of line.
#pragma once

#include "core/base/KxThread.h"
#include "core/net/KxNetSocket.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kit {

// A device whose one transaction is a single read with the given flag.
template <class Base>
struct ReadOnceDevice : Base
{
    explicit ReadOnceDevice(int readFlag) : flag(readFlag) {}
    int DeviceProc(CKxNetSocket*, CKxProtocol* protocol) override
    {
        BYTE* p = nullptr;
        int n = 0;
        protocol->Read(&p, &n, 200, flag);
        done.store(true);
        return 1;
    }
    int flag;
    std::atomic<bool> done{false};
};

// The line is open on wire, whose next read stalls (StallNextRead, for kEventuallyMs);
// open reopens it on wire. Closing under the stalled thread fails and keeps the codec on
// the wire, a reopen fails too; once the stall ends and the thread can stop, the close
// goes through.
template <class Line>
void ExpectCloseLeavesTheCodecToAStalledThread(Line& line, FakeConnection& wire, const std::function<int()>& open)
{
    ASSERT_TRUE(EventuallyWithin(kEventuallyMs, [&] { return wire.HasStalled(); }));
    CKxThread::SetStopTimeoutForTest(50);
    EXPECT_EQ(0, line.Close());
    EXPECT_EQ(&wire, line.GetCodec().GetConnection());
    EXPECT_EQ(0, open());
    CKxThread::SetStopTimeoutForTest(10000);
    wire.EndStall();
    EXPECT_EQ(1, line.Close());
    EXPECT_EQ(0, line.IsRunning());
    EXPECT_EQ(nullptr, line.GetCodec().GetConnection());
}

} // namespace kit
