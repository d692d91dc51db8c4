// The modem-line GPIO net device on its worker thread: requests and events through
// the device-object tree.
#include "drivers/gpio/KxNetDeviceGPIOCOM.h"
#include "core/base/KxLogCapture.h"
#include "drivers/gpio/tests/GpioNetEvents.h"
#include "tests/kit/NetTree.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

namespace {

using G = CKxNetMessageGPIO;
using gpiotest::Got;

// Exercises the device end to end: a command sent from the owner crosses the device-object tree to
// the worker thread, which acts on fake modem lines, and the answer comes back as an event popped
// from the owner's queue. SetUp links the device and gives it the fake lines before Create, so the
// worker starts with both in place. The tests then compare the events with the journal of line
// changes. The device is declared last and so destroyed first, while the lines, the owner and the
// port it uses still exist.
class GpioComNet : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_EQ(owner.LinkChild(&dev), 1);
        dev.SetModemLines(&lines);
        ASSERT_EQ(dev.Create(pty.Path().c_str(), 0, 0), 1);
        // Opening the port may itself set lines; clearing here lets a test compare the journal
        // with its own requests alone.
        lines.ClearJournal();
    }
    void TearDown() override { dev.Destroy(); }

    void Send(const CKxNetMessageGPIO& m) { kit::SendToChild(owner, dev, m); }
    bool Next(Got& got, int timeoutMs = kit::kEventuallyMs) { return gpiotest::NextEvent(owner, got, timeoutMs); }

    CKxLogCapture log{8};
    kit::PtyPair pty;
    plat::FakeModemLines lines;
    CKxNetObject owner;
    CKxNetDeviceGPIOCOM dev;
};

TEST_F(GpioComNet, SetOutputIsAnsweredEveryTime)
{
    CKxNetMessageGPIO m;
    m.BuildCmdSetOutput(1, 0);
    Send(m);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_SET_OUTPUT);
    EXPECT_EQ(got.Int(0), 1);
    EXPECT_EQ(got.Int(1), 0);
    EXPECT_EQ(got.destination, owner.GetID());
    EXPECT_EQ(got.source, dev.GetID());
    // Output 1 with value 0 is one "DTR off" entry in the journal.
    EXPECT_EQ(lines.Journal(), (std::vector<std::string>{"DTR off"}));
    // The same request again is answered again but leaves the journal at one entry, since the line
    // already has that level.
    Send(m);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_SET_OUTPUT);
    EXPECT_EQ(lines.Journal().size(), 1u);
}

TEST_F(GpioComNet, RefusedAndUnservedRequests)
{
    CKxNetMessageGPIO bad;
    bad.BuildCmdSetOutput(2, 1);
    Send(bad);
    CKxNetMessageGPIO get;
    get.BuildCmdGetOutput(0);
    Send(get);
    Got got;
    // {2,1} gets no answer: the first event is the 129 for the read of output 0.
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, EVT_COMMAND_ERROR);
    EXPECT_EQ(got.Int(0), G::CMD_GET_OUTPUT);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.args.data() + 4), "UNSUPPORTED");
    EXPECT_TRUE(lines.Journal().empty());

    CKxNetMessageGPIO seven;
    seven.Build(7, nullptr, 0, 1);
    Send(seven);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, EVT_COMMAND_ERROR);
    // Code 7 is not echoed: an unknown command reports -1, whereas the refused read above reports
    // its own code.
    EXPECT_EQ(got.Int(0), -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.args.data() + 4), "UNKNOWN COMMAND");
    // 264 bytes are the 4-byte code plus a fixed 260-byte text field, however short the text.
    EXPECT_EQ(got.args.size(), 264u);

    // Too short for its code: dropped, and said so in the log.
    CKxNetMessageGPIO shortMsg;
    // Three bytes cannot hold the two 4-byte integers, pin and value, that this code carries.
    shortMsg.Build(G::CMD_SET_OUTPUT, "\x01\x00\x00", 3, 1);
    Send(shortMsg);
    CKxNetMessageGPIO all;
    all.BuildCmdGetInputAll();
    Send(all);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_GET_INPUT_ALL);
    // 36 bytes are nine integers: the count 4, then four pairs of pin and level.
    EXPECT_EQ(got.args.size(), 36u);
    EXPECT_EQ(got.Int(0), 4);
    EXPECT_TRUE(log.Has("m_InMsg.GetOutput failed"));
    EXPECT_TRUE(log.Has("command 6 refused"));
}

TEST_F(GpioComNet, CtsPulse)
{
    lines.SetInputs(plat::kLineCTS);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_INPUT_CHANGE);
    EXPECT_EQ(got.Int(0), 1);
    EXPECT_EQ(got.Int(1), 1);
    // Input changes go to the parent even before any request.
    EXPECT_EQ(got.destination, owner.GetID());
    lines.SetInputs(0);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_INPUT_CHANGE);
    EXPECT_EQ(got.Int(0), 1);
    EXPECT_EQ(got.Int(1), 0);
    // One event for each edge: a level that stays put brings no further event within 30 ms.
    EXPECT_FALSE(Next(got, 30));
}

TEST_F(GpioComNet, DestroyJoinsTheThread)
{
    dev.Destroy();
    EXPECT_EQ(dev.IsOpen(), 0);
    // A change made after Destroy must reach no one. TearDown then calls Destroy a second time, so
    // the device has to accept that.
    lines.SetInputs(plat::kLineDSR);
    Got got;
    EXPECT_FALSE(Next(got, 20));
}

} // namespace
