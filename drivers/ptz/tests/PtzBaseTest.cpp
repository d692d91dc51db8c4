// The PTZ base: position tolerance, posters and mailbox, messages, and the shared
// net-device pattern on a minimal make.
#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/tests/PtzTestSupport.h"

#include <gtest/gtest.h>

using namespace ptztest;

// The tolerance is exclusive: a difference of 2 at tolerance 2 gives 0, so a tolerance of 0
// rejects even an exact match. Differences go round the circle, which makes 359 only 1 degree off
// and near at tolerance 2.
TEST(PtzBase, IsPositionNearTable)
{
    struct Case
    {
        int dp, dt, dz, tol, want;
    } cases[] = {
        {359, 0, 0, 2, 1}, {2, 0, 0, 2, 0},   {0, -1, 1, 2, 1},     {-359, 0, 0, 2, 1}, {0, 0, 3, 3, 0},
        {0, 358, 0, 2, 0}, {1, 1, 1, 2, 1},   {0, 0, 0, 0, 0},      {180, 0, 0, 3, 0},  {-2147483647 - 1, 0, 0, 3, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPositionNear(c.dp, c.dt, c.dz, c.tol), c.want) << c.dp << "," << c.dt << "," << c.dz << "," << c.tol;
    }
}

TEST(PtzBase, AngleHelpers)
{
    EXPECT_EQ(ptz::WrapAngle360(370), 10);
    EXPECT_EQ(ptz::WrapAngle360(-5), 355);
    EXPECT_EQ(ptz::WrapAngle360(360), 0);
    // Adding 360 * 1000 shifts the smallest int by whole turns, so both sides must wrap to the
    // same angle. It is spelt as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(ptz::WrapAngle360(-2147483647 - 1), ptz::WrapAngle360(-2147483647 - 1 + 360 * 1000));
    EXPECT_EQ(ptz::SignedAngle(355), -5);
    // 180 keeps its sign and 181 is the first value to turn negative, so the half turn has just
    // one form.
    EXPECT_EQ(ptz::SignedAngle(180), 180);
    EXPECT_EQ(ptz::SignedAngle(181), -179);

    // The shared CMD_SET_PTZ normaliser: the up limit kept, the rest to the nearer end.
    struct Norm
    {
        // With up = 5 the tilts 0..90 and 355..359 are kept. 222 is 132 from 90 and 133 from 355,
        // so it goes to 90; 223 is 133 and 132 away, so it goes to the up limit. A clamped tilt
        // comes back as -5, while a tilt of 355 that was already allowed stays 355.
        int pan, tilt, zoom, up, wantPan, wantTilt, wantZoom;
    } norms[] = {
        {370, 300, 150, 5, 10, -5, 100}, {-10, 200, -3, 5, 350, 90, 0}, {0, 355, 50, 5, 0, 355, 50},
        {0, 222, 0, 5, 0, 90, 0},        {0, 223, 0, 5, 0, -5, 0},      {0, 300, 0, 21, 0, -21, 0},
        {0, 339, 0, 21, 0, 339, 0},      {0, 214, 0, 21, 0, 90, 0},     {0, 90, 0, 21, 0, 90, 0},
    };
    for (const Norm& n : norms) {
        // The normaliser changes its arguments in place, so it gets copies and the failure text
        // can still show the inputs.
        int p = n.pan, t = n.tilt, z = n.zoom;
        ptz::NormalizeSetPTZ(p, t, z, n.up);
        EXPECT_EQ(p, n.wantPan) << n.pan << "," << n.tilt << " up " << n.up;
        EXPECT_EQ(t, n.wantTilt) << n.pan << "," << n.tilt << " up " << n.up;
        EXPECT_EQ(z, n.wantZoom) << n.zoom;
    }
}

namespace {

// A make that records what it was asked and answers from the scripted codec.
class TestDriver : public CKxDevicePTZ
{
public:
    // A command is taken only while busy is 0. Until a reply or the third miss clears busy, each
    // call builds the same frame again, which is how a retry works here.
    int WriteProc(CKxProtocol* codec, int* delay) override
    {
        if (!busy) {
            const int code = TakeCommand();
            if (code == 0) return IdlePoll(delay);
            taken.push_back(code);
            // Focus stands for a command this make lacks. It is finished before busy is set, so no
            // frame goes out and no reply is expected.
            if (code == CMD_SET_FOCUS) {
                FinishUnsupported();
                return IdlePoll(delay);
            }
            busy = code;
        }
        const BYTE frame[2] = {static_cast<BYTE>(busy), GetAddressByte()};
        return WriteRequest(codec, frame, 2, 0, delay);
    }
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override
    {
        BYTE* p = nullptr;
        int n = 0;
        lastTimeout = timeout;
        if (!codec->Read(&p, &n, timeout, 0)) {
            // Misses add up only when the caller asks for it, and the third one gives up: 1 and 2
            // are not above 2, 3 is.
            if (countMisses && ++misses > 2) {
                const int code = busy;
                // The code was saved first because busy must be cleared for the next command, yet
                // the report still has to name the one that failed.
                busy = 0;
                misses = 0;
                FinishNoResponse(code);
            }
            return 0;
        }
        const int code = busy;
        busy = 0;
        Finish();
        // Only these two commands report an event; others finish without one.
        if (code == CMD_SET_PTZ) OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
        if (code == CMD_MOVE_PAN) OnEvtMovePan(m_nPanDirection, m_nPanSpeed);
        return 1;
    }
    std::vector<int> taken;
    int busy = 0;
    int misses = 0;
    int lastTimeout = 0;
};

// The driver alone, with notifications that go nowhere.
class StandaloneDriver : public TestDriver
{
public:
    int OnEvtCommandError(int, const char*, ...) override { return 0; }
    void OnEvtGetPTZ(int, int, int) override {}
    void OnEvtSetPTZ(int, int, int) override {}
    void OnEvtSetIris(int) override {}
    void OnEvtSetFocus(int) override {}
    void OnEvtGetFocus(int) override {}
    void OnEvtMoveTilt(int, int) override {}
    void OnEvtMovePan(int, int) override {}
    void OnEvtMoveZoom(int, int) override {}
    void OnEvtMoveFocus(int, int) override {}
    void OnEvtWiper(int) override {}
};

class TestNetDevice : public CKxNetDevicePTZT<TestDriver>
{
public:
    TestNetDevice() : CKxNetDevicePTZT("CKxNetDeviceTest", 1) {}
    std::vector<int> pauses;

protected:
    // Recording the wait instead of sleeping keeps the tests fast and lets them check the
    // requested length.
    void Pause(CKxNetSocket*, int ms) override { pauses.push_back(ms); }
};

struct PtzBaseNetDevice : ::testing::Test
{
    void SetUp() override { ASSERT_EQ(parent.LinkChild(&dev), 1); }
    // The message is taken by value, so stamping the addresses leaves the caller's copy alone. The
    // source matters because answers are sent back to it. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void Request(CKxNetMessagePTZ m)
    {
        m.SetSource(parent.GetID());
        m.SetDestination(dev.GetID());
        ASSERT_EQ(parent.SendMessageToChild(m), 1);
    }
    // Members are destroyed in reverse order, so the device goes before the parent it is linked
    // to.
    Parent parent;
    TestNetDevice dev;
    FakeCodec codec;
};

} // namespace

TEST(PtzBase, PostersUseTheirCodesAndTheMailboxHoldsOne)
{
    StandaloneDriver d;
    EXPECT_EQ(d.CmdMoveTilt(1, 50), 1);
    EXPECT_EQ(d.GetCommand(), CMD_MOVE_TILT);
    // The bare number pins the code itself, which the named constant alone would not. Reading with
    // GetCommand does not empty the mailbox; TakeCommand below does.
    EXPECT_EQ(d.GetCommand(), 8);
    EXPECT_EQ(d.CmdMovePan(1, 20), 0) << "busy: the second post is refused";
    EXPECT_EQ(d.GetPanSpeed(), 0) << "a refused post stores nothing";
    EXPECT_EQ(d.TakeCommand(), 8);
    EXPECT_EQ(d.TakeCommand(), 0);
    d.SetReady();
    EXPECT_EQ(d.CmdMovePan(0, 20), 1);
    EXPECT_EQ(d.GetCommand(), 7);
    EXPECT_EQ(d.GetPanDirection(), 0);
    EXPECT_EQ(d.GetPanSpeed(), 20);
}

TEST(PtzBase, MessageBuildersAndReaders)
{
    CKxNetMessagePTZ m;
    ASSERT_TRUE(m.BuildCmdSetPTZ(10, -20, 30));
    EXPECT_EQ(m.GetSize(), 13);
    EXPECT_EQ(m.GetCode(), CMD_SET_PTZ);
    // One code byte and three 4-byte little-endian integers make 13 bytes; -20 is 0xFFFFFFEC,
    // hence EC FF FF FF.
    const BYTE want[13] = {3, 10, 0, 0, 0, 0xEC, 0xFF, 0xFF, 0xFF, 30, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(m.GetData(), want, 13));
    int p = 0, t = 0, z = 0;
    ASSERT_TRUE(m.GetPTZ(p, t, z));
    EXPECT_EQ(t, -20);
    ASSERT_TRUE(m.BuildCmdMoveTilt(1, 50));
    EXPECT_EQ(m.GetSize(), 9);
    int d = 0, s = 0;
    EXPECT_FALSE(m.GetPTZ(p, t, z)) << "8 argument bytes are too short for a position";
    ASSERT_TRUE(m.GetMove(d, s));
    EXPECT_EQ(d, 1);
    EXPECT_EQ(s, 50);
    ASSERT_TRUE(m.BuildCmdGetPTZ());
    EXPECT_EQ(m.GetSize(), 1);
    EXPECT_FALSE(m.GetInt(d));
    ASSERT_TRUE(m.BuildEvt143());
    EXPECT_EQ(m.GetCode(), 143);
    ASSERT_TRUE(m.BuildEvtWiper(4));
    EXPECT_EQ(m.GetCode(), EVT_WIPER);
    EXPECT_EQ(m.GetSize(), 5);
}

TEST_F(PtzBaseNetDevice, ServedCodeReachesTheDriverAndItsEventTheRequester)
{
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(10, 20, 30);
    Request(m);
    // The reply is scripted beforehand because one DeviceProc call both writes the request and
    // reads the answer.
    codec.Reply({1});
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    ASSERT_EQ(codec.writes.size(), 1u);
    EXPECT_EQ(codec.lastWriteTimeout, KX_PTZ_WRITE_TIMEOUT_MS);
    EXPECT_EQ(dev.lastTimeout, KX_PTZ_REPLY_TIMEOUT_MS);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_SET_PTZ);
    EXPECT_EQ(got[0].GetDestination(), parent.GetID());
    EXPECT_EQ(got[0].GetSource(), dev.GetID());
    EXPECT_EQ(Ints(got[0], 0), 10);
    EXPECT_EQ(Ints(got[0], 2), 30);
}

TEST_F(PtzBaseNetDevice, UnknownCodesAnsweredMinusOne)
{
    for (int code : {1, 10, 11, 12, 13, 200}) {
        CKxNetMessagePTZ m;
        m.Build(code, nullptr, 0, 1);
        Request(m);
        dev.DeviceProc(nullptr, &codec);
        auto got = parent.Drain();
        ASSERT_EQ(got.size(), 1u) << code;
        int errorCode = 0;
        EXPECT_EQ(ErrorText(got[0], &errorCode), "UNKNOWN COMMAND") << code;
        EXPECT_EQ(errorCode, -1);
        EXPECT_EQ(got[0].GetDestination(), parent.GetID());
    }
    // The refusals came before the driver: no code reached its WriteProc.
    EXPECT_TRUE(dev.taken.empty());
}

TEST_F(PtzBaseNetDevice, ShortArgumentsAreDroppedSilently)
{
    CKxNetMessagePTZ m;
    const int two[2] = {1, 2};
    m.BuildInts(CMD_SET_PTZ, two, 2); // 8 bytes for a 12-byte code
    Request(m);
    dev.DeviceProc(nullptr, &codec);
    // A short request gets no error event, unlike an unknown code, and must leave the mailbox
    // free.
    EXPECT_TRUE(parent.Drain().empty());
    EXPECT_TRUE(dev.taken.empty());
    EXPECT_TRUE(dev.IsReady());
}

TEST_F(PtzBaseNetDevice, SecondRequestWaitsInTheQueueUntilReady)
{
    CKxNetMessagePTZ a, b;
    a.BuildCmdMovePan(1, 50);
    b.BuildCmdGetPTZ();
    Request(a);
    Request(b);
    codec.Silence(1);
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 0) << "written, no reply yet";
    EXPECT_EQ(dev.GetQueuedCount(), 1) << "the second request was not taken while busy";
    codec.Reply({1});
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    EXPECT_EQ(dev.GetQueuedCount(), 1) << "taken only on the call after the driver got ready";
    // No reply is scripted for this call, so it returns 0 although the second command was taken
    // and written.
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 0);
    EXPECT_EQ(dev.GetQueuedCount(), 0);
    EXPECT_EQ((std::vector<int>{CMD_MOVE_PAN, CMD_GET_PTZ}), dev.taken);
}

TEST_F(PtzBaseNetDevice, UnsupportedCommandAnsweredZero)
{
    CKxNetMessagePTZ m;
    m.BuildCmdSetFocus(40);
    Request(m);
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    // Starting from -5 proves that the 0 was really read from the message.
    int code = -5;
    EXPECT_EQ(ErrorText(got[0], &code), "UNSUPPORTED");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dev.IsReady());
}

TEST_F(PtzBaseNetDevice, FailedWriteIsAFailureWithABackOff)
{
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(1, 10);
    Request(m);
    // The codec does not record failed frames, so one entry in writes means one successful send.
    // Getting the pan event at the end also shows that three failed writes were not counted as
    // three missed replies, which would have ended in NO RESPONSE.
    codec.failWrites = 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 0) << "a failed write counts as a failed transaction";
    }
    ASSERT_EQ(dev.pauses.size(), 3u);
    for (int ms : dev.pauses) EXPECT_GE(ms, 10) << "no spinning on a dead port";
    codec.Reply({1});
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    ASSERT_EQ(codec.writes.size(), 1u) << "the same frame went out once the port worked";
    EXPECT_EQ(parent.Drain().at(0).GetCode(), EVT_MOVE_PAN);
}

TEST_F(PtzBaseNetDevice, IdlePollPausesTenAndSucceeds)
{
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    ASSERT_EQ(dev.pauses.size(), 1u);
    EXPECT_EQ(dev.pauses[0], KX_PTZ_IDLE_DELAY_MS);
    EXPECT_TRUE(codec.writes.empty());
}

TEST_F(PtzBaseNetDevice, NoResponseFreesTheMailbox)
{
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(1, 10);
    Request(m);
    // Three silent reads are exactly what TestDriver needs to give up; after two the command would
    // still be in flight.
    codec.Silence(3);
    for (int i = 0; i < 3; ++i) dev.DeviceProc(nullptr, &codec);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_MOVE_PAN);
    EXPECT_TRUE(dev.IsReady());
}

TEST(PtzBase, WriteReadProcPacesByTicks)
{
    FakeCodec codec;
    StandaloneDriver d;
    // WriteReadProc takes no codec argument, so the driver has to be given one first.
    d.SetCodec(&codec);
    d.CmdMovePan(1, 10);
    EXPECT_EQ(d.WriteReadProc(1, 0, 0), 0) << "countdown 0: the request goes out";
    EXPECT_EQ(codec.writes.size(), 1u);
    // 250 ms -> (250 + 18) / 18 = 14 ticks; the reply is polled without waiting.
    codec.Silence(1);
    EXPECT_EQ(d.WriteReadProc(1, 0, 0), 0);
    EXPECT_EQ(d.lastTimeout, 0);
    codec.Reply({1});
    EXPECT_EQ(d.WriteReadProc(2, 0, 0), 1);
    EXPECT_TRUE(d.IsReady());
    // Idle: the next call writes nothing and waits 10 ms = 1 tick.
    EXPECT_EQ(d.WriteReadProc(3, 0, 0), 0);
    // The count is still 1, so neither the silent poll nor the idle call sent a frame.
    EXPECT_EQ(codec.writes.size(), 1u);
}
