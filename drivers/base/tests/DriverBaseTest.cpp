/*
 * Checks the parts that protocol drivers build on: the one-slot command mailbox, the codec's retry
 * loop, and the way a net device feeds queued messages to its driver. A small device with one
 * command stands for the last of these. Its DeviceProc pops a message when the driver is ready,
 * and the driver puts the command in the mailbox. Nothing more is popped until SetReady is called,
 * which the tests do by hand, without a thread.
 */
#include "core/net/KxNetSocket.h"
#include "drivers/base/KxDevice.h"
#include "drivers/base/KxProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(DriverBase, MailboxTakesOneCommandAtATime)
{
    struct Driver : CKxDevice
    {
        KX_PRINTF_FORMAT(3, 4) int OnEvtCommandError(int, const char*, ...) override { return 0; }
    } d;
    EXPECT_EQ(1, d.IsReady());
    EXPECT_EQ(0, d.TakeCommand());
    ASSERT_EQ(1, d.PostCommand(8));
    EXPECT_EQ(0, d.IsReady());
    EXPECT_EQ(0, d.PostCommand(9)); // busy
    EXPECT_EQ(8, d.TakeCommand());
    EXPECT_EQ(0, d.TakeCommand()); // once only
    // Taking the command empties the slot but does not free the driver; SetReady does that.
    EXPECT_EQ(0, d.IsReady());
    d.SetReady();
    EXPECT_EQ(1, d.PostCommand(9));
    EXPECT_EQ(9, d.GetCommand());
}

// A codec that counts what the base's transaction does with it.
struct CountingCodec : CKxProtocol
{
    // answerOnRead is the number of the first read that succeeds, and 0 means that none does;
    // writeOk is what each write returns.
    int writes = 0, reads = 0, answerOnRead = 0, writeOk = 1;
    // A member and not a local, because Read hands out a pointer to it that the test still
    // compares after the call.
    BYTE reply[2] = {0xAB, 0xCD};
    int Write(const BYTE*, int, int, int) override
    {
        ++writes;
        return writeOk;
    }
    int Read(BYTE** p, int* n, int, int) override
    {
        ++reads;
        if (answerOnRead && reads >= answerOnRead) {
            *p = reply;
            *n = 2;
            return 1;
        }
        return 0;
    }
};

TEST(DriverBase, TransactRetriesUntilAnAnswer)
{
    struct Case
    {
        // The first three fields set up the codec and the call, the other three are the result and
        // the counts expected from it.
        int writeOk, answerOn, attempts;
        int result, writes, reads;
    };
    // In the third row the first read fails, the second one makes reads equal to answerOn, and the
    // loop stops with one of its three tries unused.
    const Case cases[] = {
        {1, 0, 3, 0, 3, 3}, // silent device: three tries, then 0
        {0, 0, 3, 0, 1, 0}, // failing write ends at once
        {1, 2, 3, 1, 2, 2}, // answered on the second try
        {1, 1, 1, 1, 1, 1},
        {1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CountingCodec codec;
        codec.writeOk = c.writeOk;
        codec.answerOnRead = c.answerOn;
        BYTE* reply = nullptr;
        int len = 0;
        const BYTE req[] = {1, 2};
        EXPECT_EQ(c.result, codec.Transact(req, 2, &reply, &len, 10, c.attempts, 1));
        EXPECT_EQ(c.writes, codec.writes);
        EXPECT_EQ(c.reads, codec.reads);
        if (c.result) {
            EXPECT_EQ(codec.reply, reply);
            EXPECT_EQ(2, len);
        }
    }
}

TEST(DriverBase, AttachAndDetach)
{
    CountingCodec codec;
    EXPECT_EQ(nullptr, codec.GetConnection());
    auto* fake = reinterpret_cast<CConnectionRS232*>(&codec); // only stored, never used
    EXPECT_EQ(1, codec.Attach(fake));
    EXPECT_EQ(fake, codec.GetConnection());
    codec.Detach();
    EXPECT_EQ(nullptr, codec.GetConnection());
}

// The net-device pattern every family follows, on a small driver with one command.
enum : int { CMD_SET = 2 };
enum : int { EVT_SET = 130 };

struct SetDriver : CKxDevice
{
    int value = -1;
    int CmdSet(int v)
    {
        // The range is checked before posting, so a bad value does not occupy the mailbox. The
        // value is stored only once the command is accepted, so a busy driver keeps the one it is
        // working on.
        if (v < 0 || v > 9 || !PostCommand(CMD_SET))
            return 0;
        value = v;
        return 1;
    }
};

struct NetDevice : CKxNetSocketDevice, SetDriver
{
    CKxNetMessage in, out;
    // The format is argument 3 because the hidden this counts as the first.
    KX_PRINTF_FORMAT(3, 4) int OnEvtCommandError(int code, const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        out.BuildEvtError(code, format, ap);
        va_end(ap);
        return SendMessageToParent(out);
    }
    int DeviceProc(CKxNetSocket*, CKxProtocol*) override
    {
        // Readiness is tested before the pop: a message popped while the driver is busy would be
        // lost, as CmdSet would refuse it.
        if (IsReady() && PopMessage(in)) {
            // The addresses are set before the dispatch because OnEvtCommandError sends this
            // message and fills in just its code and text.
            out.SetDestination(in.GetSource());
            out.SetSource(GetID());
            if (in.HasData()) {
                int v = 0;
                switch (in.GetCode()) {
                case CMD_SET:
                    // Fails when the message holds fewer than four bytes, and the command is then
                    // dropped without an answer.
                    if (in.GetArgs(&v, 4))
                        CmdSet(v);
                    break;
                default:
                    OnEvtCommandError(-1, "%s", KX_TEXT_UNKNOWN_COMMAND);
                }
            }
        }
        return 1;
    }
};

struct Pattern : ::testing::Test
{
    CKxNetObject app;
    // Declared after app and so destroyed before the parent it is linked to.
    NetDevice dev;
    void SetUp() override { ASSERT_EQ(1, app.LinkChild(&dev)); }
    void Send(int code, const void* args, int len)
    {
        CKxNetMessage m;
        m.SetDestination(dev.GetID());
        m.SetSource(app.GetID());
        m.Build(code, args, len, 1);
        ASSERT_EQ(1, app.SendMessageToChild(m));
    }
};

TEST_F(Pattern, SecondRequestWaitsUntilTheDriverIsReady)
{
    const int a = 3, b = 4;
    Send(CMD_SET, &a, 4);
    Send(CMD_SET, &b, 4);
    dev.DeviceProc(nullptr, nullptr);
    EXPECT_EQ(3, dev.value);
    // One call handles one message, so the second request stays in the queue.
    EXPECT_EQ(1, dev.GetQueuedCount());
    dev.DeviceProc(nullptr, nullptr); // busy: nothing popped
    EXPECT_EQ(1, dev.GetQueuedCount());
    EXPECT_EQ(CMD_SET, dev.TakeCommand());
    dev.SetReady();
    dev.DeviceProc(nullptr, nullptr);
    EXPECT_EQ(4, dev.value);
    EXPECT_EQ(0, dev.GetQueuedCount());
}

TEST_F(Pattern, UnknownCodeIsAnsweredToItsSender)
{
    // A message without arguments still passes HasData, so its code reaches the switch.
    Send(1, nullptr, 0);
    dev.DeviceProc(nullptr, nullptr);
    CKxNetMessage reply;
    ASSERT_EQ(1, app.PopMessage(reply));
    EXPECT_EQ(app.GetID(), reply.GetDestination());
    EXPECT_EQ(dev.GetID(), reply.GetSource());
    int code = 0;
    char text[KX_EVT_ERROR_TEXT];
    ASSERT_EQ(1, reply.GetEvtError(&code, text, sizeof text));
    EXPECT_EQ(-1, code);
    EXPECT_STREQ("UNKNOWN COMMAND", text);
    EXPECT_EQ(KX_EVT_ERROR_SIZE, reply.GetSize());
}

TEST_F(Pattern, ShortArgumentsAndRejectedCommandsAreDropped)
{
    const BYTE two[2] = {1, 0};
    Send(CMD_SET, two, 2); // too short for an int
    dev.DeviceProc(nullptr, nullptr);
    const int bad = 42; // out of range: the driver refuses
    Send(CMD_SET, &bad, 4);
    dev.DeviceProc(nullptr, nullptr);
    EXPECT_EQ(-1, dev.value);
    // The refused 42 never got into the mailbox, so the driver is still ready, and neither message
    // sent an error to app.
    EXPECT_EQ(1, dev.IsReady());
    EXPECT_EQ(0, app.GetQueuedCount());
    EXPECT_EQ(0, dev.GetQueuedCount());
}

} // namespace
