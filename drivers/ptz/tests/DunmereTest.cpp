// Dunmere camera: payloads and scales, the Doppler commands, alarm polling, sector
// transfers and the checks on replies from the shared bus.
#include "core/base/KxLogCapture.h"
#include "drivers/ptz/dunmere/DunmerePayload.h"
#include "drivers/ptz/dunmere/KxNetDevicePTZDunmere.h"
#include "drivers/ptz/tests/PtzTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ptztest;

namespace {

// One camera at address 5 hangs below a parent node, and each DeviceProc call is one turn on the
// bus against the scripted codec. A test therefore queues the replies in order first and then
// polls as many turns; a turn with no reply left counts as a silent camera.
struct DunmereFixture : ::testing::Test
{
    void SetUp() override
    {
        dev.SetCameraAddress(5);
        ASSERT_EQ(parent.LinkChild(&dev), 1);
    }
    // The answer goes to the requester and so never shows up in Up(). A test that wants to see the
    // event sets the parent as the source instead.
    void Request(CKxNetMessageDopler m)
    {
        m.SetSource(requester.GetID());
        m.SetDestination(dev.GetID());
        ASSERT_EQ(dev.PushMessage(m), 1);
    }
    void Poll(int n = 1)
    {
        for (int i = 0; i < n; ++i) dev.DeviceProc(nullptr, &codec);
    }
    // Events that climbed to the parent, whoever they were addressed to.
    std::vector<CKxNetMessageDopler> Up() { return parent.Drain(); }
    // The radar switched on and confirmed: from now on idle turns poll the alarm.
    void SwitchDopplerOn()
    {
        CKxNetMessageDopler m;
        m.BuildCmdSetDopler(1, 0, 0);
        Request(m);
        codec.Reply(Bytes{5, 0x0D, 1, 0, 0, 0, 0, 0, 0});
        Poll(1);
        Up();
    }

    Parent parent;
    CKxNetObject requester; // never linked: events for it are lost at the root
    CKxNetDevicePTZDunmere dev;
    FakeCodec codec;
};

// The three values go out low byte first, so pan 0xC000 becomes 00 C0.
Bytes Position(BYTE a, BYTE code, WORD pan, WORD tilt, WORD zoom)
{
    return Bytes{a, code, static_cast<BYTE>(pan), static_cast<BYTE>(pan >> 8), static_cast<BYTE>(tilt),
                 static_cast<BYTE>(tilt >> 8), static_cast<BYTE>(zoom), static_cast<BYTE>(zoom >> 8)};
}

} // namespace

TEST(DunmerePayloads, GoldenPayloads)
{
    BYTE out[dunmere::kMaxPayload];
    struct Case
    {
        int n;
        Bytes want;
    };
    // Pan runs against the angle: (360 - 90) * 65535 / 360 = 49151 = 0xBFFF. Tilt runs with it, 45
    // * 65535 / 360 = 8191 = 0x1FFF, and zoom is 50 * 65535 / 100 = 32767 = 0x7FFF. Fractions are
    // cut, not rounded.
    const Case cases[] = {
        {dunmere::BuildPosition(out, 5, 90, 45, 50), {0x05, 0x0B, 0xFF, 0xBF, 0xFF, 0x1F, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) EXPECT_EQ(Bytes(out, out + c.n), c.want);
    // The angle is not turned round as pan is: 90 * 65535 / 360 = 16383 = 0x3FFF. The last
    // parameter goes out unscaled in four bytes, so 1000 = 0x3E8 gives E8 03 00 00.
    int n = dunmere::BuildSetDoppler(out, 5, 1, 90, 1000);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x0D, 0x01, 0xFF, 0x3F, 0xE8, 0x03, 0x00, 0x00}));
    // The third byte holds the axis as a bit in its low half and, for direction 1, the same bit in
    // its high half: axis 0 gives 0x11, axis 1 with direction 0 gives 0x02. One speed byte per
    // axis follows, 0 for the axes that are not moved; speed 50 is 50 * 255 / 100 = 127 = 0x7F.
    n = dunmere::BuildMove(out, 5, 0, 1, 100);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x0C, 0x11, 0xFF, 0x00, 0x00}));
    n = dunmere::BuildMove(out, 5, 1, 0, 50);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x0C, 0x02, 0x00, 0x7F, 0x00}));
    n = dunmere::BuildMove(out, 5, 2, 1, 200);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x0C, 0x44, 0x00, 0x00, 0xFF})) << "speed limited to 100";
    // Iris 150 is held at 100 before scaling; 150 * 255 / 100 = 382 would not fit the byte.
    n = dunmere::BuildIris(out, 5, 150);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x15, 0xFF}));
    // Sector angles use the turned scale of pan, so 0 becomes 360 and goes out as 0xFFFF, not as
    // 0.
    n = dunmere::BuildSetSector(out, 5, 1, 90, 0);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x12, 0x01, 0xFF, 0xBF, 0xFF, 0xFF}));
    // An up tilt kept as 350 goes round the 16-bit circle: 350 * 65535 / 360.
    EXPECT_EQ(dunmere::EncodeTilt(350), 63714);
    EXPECT_EQ(dunmere::EncodeTilt(-10), 63714);
    EXPECT_EQ(dunmere::EncodeZoom(150), 65535);
    // Doppler parameter 1 is a signed angle: -10 x 65535 / 360 = -1820, not 350's 63714.
    const struct { int angle; BYTE lo, hi; } dopplerAngles[] = {
        {-10, 0xE4, 0xF8}, {350, 0xE2, 0xF8}, {90, 0xFF, 0x3F}, {-370, 0xE4, 0xF8}, {0, 0x00, 0x00}};
    // -370 loses its whole turn before it is scaled. Scaled directly it would be -67355, whose low
    // 16 bits go out as E5 F8, one off the E4 F8 of -10.
    for (const auto& c : dopplerAngles) {
        n = dunmere::BuildSetDoppler(out, 5, 1, c.angle, 1000);
        EXPECT_EQ(Bytes(out, out + n), (Bytes{0x05, 0x0D, 0x01, c.lo, c.hi, 0xE8, 0x03, 0x00, 0x00})) << c.angle;
    }
}

TEST(DunmerePayloads, ReadersCheckLengthFirst)
{
    const Bytes pos = Position(5, 0x0A, 0x4000, 0x2000, 0x8000);
    dunmere::Position p{};
    for (int len = 0; len < 8; ++len) EXPECT_EQ(dunmere::ReadPosition(pos.data(), len, p), 0) << len;
    ASSERT_EQ(dunmere::ReadPosition(pos.data(), 8, p), 1);
    EXPECT_EQ(p.pan, 270);
    EXPECT_EQ(p.tilt, 45);
    EXPECT_EQ(p.zoom, 50);
    int v = -1, a = -1;
    const Bytes alarm{5, 0x0F, 3, 0x00, 0x40};
    EXPECT_EQ(dunmere::ReadAlarm(alarm.data(), 4, v, a), 0) << "an alarm without its angle";
    ASSERT_EQ(dunmere::ReadAlarm(alarm.data(), 5, v, a), 1);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(a, 270);
    // A zero alarm has no angle, so three bytes are enough here, while a non-zero value needs all
    // five.
    const Bytes quiet{5, 0x0F, 0};
    ASSERT_EQ(dunmere::ReadAlarm(quiet.data(), 3, v, a), 1);
    EXPECT_EQ(v, 0);
    dunmere::Doppler d{};
    const Bytes dop{5, 0x0E, 1, 0xFF, 0x3F, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(dunmere::ReadDoppler(dop.data(), 8, d), 0);
    ASSERT_EQ(dunmere::ReadDoppler(dop.data(), 9, d), 1);
    EXPECT_EQ(d.on, 1);
    // 16383 * 360 / 65535 is just below 90 and is cut to 89, so an angle of 90 does not survive
    // encoding and decoding.
    EXPECT_EQ(d.parameter1, 89);
    EXPECT_EQ(d.parameter2, 1000);
    // Pan 0 on the wire is 360 by the formula: 0.
    const Bytes zero = Position(5, 0x0A, 0, 0, 0);
    ASSERT_EQ(dunmere::ReadPosition(zero.data(), 8, p), 1);
    EXPECT_EQ(p.pan, 0);
}

TEST_F(DunmereFixture, SetPTZSendsThePositionAndReportsTheReadBack)
{
    CKxNetMessageDopler m;
    m.BuildCmdSetPTZ(90, 45, 50);
    Request(m);
    // Not there yet: the position goes out again; then near enough (within 3).
    codec.Reply(Position(5, 0x0B, 0x0000, 0x0000, 0x0000));
    // The command ends only when the reported position is near the request. The zero position
    // before this one is too far off, so the same payload is written again, which is the one retry
    // counted below.
    codec.Reply(Position(5, 0x0B, 0xC000, 0x2000, 0x8000)); // 90, 45, 50
    Poll(2);
    ASSERT_EQ(codec.writes.size(), 2u);
    const Bytes want{0x05, 0x0B, 0xFF, 0xBF, 0xFF, 0x1F, 0xFF, 0x7F};
    EXPECT_EQ(codec.writes[0], want);
    EXPECT_EQ(codec.writes[1], want);
    EXPECT_EQ(codec.lastFlag, 1) << "written as the bus master";
    EXPECT_EQ(codec.lastReadFlag, 1);
    EXPECT_EQ(dev.GetRetryCount(), 1);
    EXPECT_TRUE(dev.IsReady());
}

TEST_F(DunmereFixture, PositionEventCarriesTheReadBack)
{
    // The requester is the parent here, so the event comes up to it.
    CKxNetMessageDopler m;
    m.BuildCmdSetPTZ(10, 20, 30);
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    // 11, 21, 31 lies within the tolerance of 3 around the request, so one turn finishes the
    // command. EncodePan(11) is 349 * 65535 / 360 = 63532, which reads back as 348 and so as pan
    // 360 - 348 = 12.
    codec.Reply(Position(5, 0x0B, dunmere::EncodePan(11), dunmere::EncodeTilt(21), dunmere::EncodeZoom(31)));
    Poll(1);
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_SET_PTZ);
    int p = 0, t = 0, z = 0;
    ASSERT_TRUE(got[0].GetPTZ(p, t, z));
    EXPECT_EQ(p, 12) << "11 read back through the truncating formulas";
    EXPECT_NE(p, 10) << "the read-back, not the request";
    EXPECT_EQ(t, dunmere::DecodeTilt(dunmere::EncodeTilt(21)));
}

TEST_F(DunmereFixture, DopplerOnStartsAlarmPollingAndAMoveStopsIt)
{
    CKxNetMessageDopler m;
    m.BuildCmdSetDopler(1, 90, 1000);
    Request(m);
    codec.Reply(Bytes{5, 0x0D, 1, 0xFF, 0x3F, 0xE8, 0x03, 0x00, 0x00});
    Poll(1);
    ASSERT_EQ(codec.writes.size(), 1u);
    EXPECT_EQ(codec.writes[0], (Bytes{0x05, 0x0D, 0x01, 0xFF, 0x3F, 0xE8, 0x03, 0x00, 0x00}));
    EXPECT_EQ(dev.IsAlarmPolling(), 1);
    codec.Reply(Bytes{5, 0x0F, 0});
    codec.Reply(Bytes{5, 0x0F, 0});
    Poll(2);
    ASSERT_EQ(codec.writes.size(), 3u);
    EXPECT_EQ(codec.writes[1], (Bytes{0x05, 0x0F}));
    EXPECT_EQ(codec.writes[2], (Bytes{0x05, 0x0F}));
    EXPECT_TRUE(Up().empty()) << "a zero alarm changes nothing";
    // The move clears alarm polling. Two turns run but add one write: the first sends the move,
    // the second finds nothing queued and nothing to poll.
    m.BuildCmdMovePan(1, 100);
    Request(m);
    codec.Reply(Bytes{5, 0x0C, 0x11, 0xFF, 0, 0});
    Poll(2);
    ASSERT_EQ(codec.writes.size(), 4u) << "after the move the idle turn writes nothing";
    EXPECT_EQ(codec.writes[3], (Bytes{0x05, 0x0C, 0x11, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(dev.IsAlarmPolling(), 0);
}

TEST_F(DunmereFixture, AlarmReachesTheParentWithoutARequest)
{
    SwitchDopplerOn();
    // A non-zero alarm raises its event unasked, and it goes to the parent although another node
    // switched the radar on. 0x4000 reads as 90 and is turned round to 270.
    codec.Reply(Bytes{5, 0x0F, 3, 0x00, 0x40});
    Poll(1);
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_DOPLER_ALARM);
    EXPECT_EQ(got[0].GetDestination(), parent.GetID());
    int v = 0, a = 0;
    ASSERT_TRUE(got[0].GetDoplerAlarm(v, a));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(a, 270);
}

TEST_F(DunmereFixture, RepliesForOtherAddressesOrTooShortAreIgnored)
{
    SwitchDopplerOn();
    // Code and length alone would make this a good alarm; only the address tells that it is not
    // ours.
    codec.Reply(Bytes{7, 0x0F, 3, 0x00, 0x40}); // a KXS sensor's late answer on the shared bus
    codec.Reply(Bytes{5, 0x0F, 3, 0x00});       // ours, cut short
    codec.Reply(Bytes{5});
    Poll(3);
    EXPECT_TRUE(Up().empty()) << "never an alarm from a stray or short reply";
    EXPECT_EQ(dev.GetNoReplyCount(), 3) << "each counted as a miss";
    // One good reply sets the miss count back to zero, so only misses in a row add up to the
    // limit.
    codec.Reply(Bytes{5, 0x0F, 0});
    Poll(1);
    EXPECT_EQ(dev.GetNoReplyCount(), 0);
}

TEST_F(DunmereFixture, SectorUploadTakesCountPlusTwoReplies)
{
    // An upload sends the header 0x10 with tag and count, one 0x12 per sector and then 0x14, and
    // each step is repeated until its own reply arrives. Two sectors need 2 + 2 = 4 good replies;
    // the two wrong ones cost a repeat each, which makes six turns and six writes.
    DOPLER_MASK mask;
    mask.tag = 7;
    mask.count = 2;
    mask.sector[0] = {10, 20};
    mask.sector[1] = {90, 180};
    CKxNetMessageDopler m;
    m.BuildCmdSetDoplerMask(mask);
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    codec.Reply(Bytes{5, 0x10, 7, 3}); // wrong count: ignored, the header goes again
    codec.Reply(Bytes{5, 0x10, 7, 2});
    codec.Reply(Bytes{5, 0x12, 1});    // wrong index: ignored
    codec.Reply(Bytes{5, 0x12, 0});
    codec.Reply(Bytes{5, 0x12, 1});
    EXPECT_TRUE(Up().empty());
    codec.Reply(Bytes{5, 0x14});
    Poll(6);
    ASSERT_EQ(codec.writes.size(), 6u);
    EXPECT_EQ(codec.writes[0], (Bytes{5, 0x10, 7, 2}));
    EXPECT_EQ(codec.writes[1], (Bytes{5, 0x10, 7, 2}));
    BYTE out[dunmere::kMaxPayload];
    int n = dunmere::BuildSetSector(out, 5, 0, 10, 20);
    EXPECT_EQ(codec.writes[2], Bytes(out, out + n));
    EXPECT_EQ(codec.writes[3], Bytes(out, out + n));
    n = dunmere::BuildSetSector(out, 5, 1, 90, 180);
    EXPECT_EQ(codec.writes[4], Bytes(out, out + n));
    EXPECT_EQ(codec.writes[5], (Bytes{5, 0x14}));
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_SET_DOPLER_MASK);
    DOPLER_MASK back;
    ASSERT_TRUE(got[0].GetDoplerMask(back));
    EXPECT_TRUE(back == mask);
}

TEST_F(DunmereFixture, SectorDownloadAndACountAboveEightRefused)
{
    CKxNetMessageDopler m;
    m.BuildCmdGetDoplerMask();
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    // The expected angles below go through DecodeSector instead of being written as 45 and 90,
    // because truncating scales can shift an angle by a degree.
    const WORD a45 = dunmere::EncodeSector(45), a90 = dunmere::EncodeSector(90);
    codec.Reply(Bytes{5, 0x11, 9, 1});
    codec.Reply(Bytes{5, 0x13, 0, static_cast<BYTE>(a45), static_cast<BYTE>(a45 >> 8), static_cast<BYTE>(a90),
                      static_cast<BYTE>(a90 >> 8)});
    Poll(2);
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_GET_DOPLER_MASK);
    DOPLER_MASK mask;
    ASSERT_TRUE(got[0].GetDoplerMask(mask));
    EXPECT_EQ(mask.tag, 9);
    EXPECT_EQ(mask.count, 1);
    EXPECT_EQ(mask.sector[0].first, dunmere::DecodeSector(a45));
    EXPECT_EQ(mask.sector[0].second, dunmere::DecodeSector(a90));
    EXPECT_EQ(codec.writes[1], (Bytes{5, 0x13, 0}));

    dev.PushMessage(m);
    // The count is checked before a sector is requested: nine is above the limit of eight, so the
    // header query is the only new write.
    codec.Reply(Bytes{5, 0x11, 9, 9});
    Poll(2);
    got = Up();
    ASSERT_EQ(got.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "INVALID SECTOR COUNT");
    EXPECT_EQ(code, CMD_GET_DOPLER_MASK);
    EXPECT_EQ(dev.GetDoplerMask().count, 1) << "the record keeps what it held";
    EXPECT_EQ(codec.writes.size(), 3u) << "no sector 8 or beyond is asked for";
    EXPECT_TRUE(dev.IsReady());

    DOPLER_MASK big;
    big.count = 9;
    EXPECT_EQ(dev.CmdSetDoplerMask(big), 0) << "an upload of 9 sectors is refused";
    EXPECT_TRUE(dev.IsReady());

    // The same upload asked for through the tree: the requester hears it was refused.
    m.BuildCmdSetDoplerMask(big);
    // m still carries the source and destination set at the top, so the refusal comes back to the
    // parent.
    dev.PushMessage(m);
    const size_t writes = codec.writes.size();
    Poll(1);
    got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ErrorText(got[0], &code), "INVALID SECTOR COUNT");
    EXPECT_EQ(code, CMD_SET_DOPLER_MASK);
    EXPECT_EQ(codec.writes.size(), writes) << "no header went out";
    EXPECT_TRUE(dev.IsReady());
}

TEST_F(DunmereFixture, SilenceEndsTheCommandAndIsReportedOnce)
{
    CKxNetMessageDopler m;
    m.BuildCmdGetPTZ();
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    // Twenty unanswered turns are tolerated and the next one ends the command. The error for the
    // requester comes first, then EVT_DOPLER_INIT, which reports the silence itself.
    Poll(20);
    EXPECT_TRUE(Up().empty());
    Poll(1);
    auto got = Up();
    ASSERT_EQ(got.size(), 2u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_GET_PTZ);
    EXPECT_EQ(got[1].GetCode(), EVT_DOPLER_INIT);
    EXPECT_TRUE(dev.IsReady());
    // Alarm polling on a silent camera: no stream of 149s.
    m.BuildCmdSetDopler(1, 0, 0);
    dev.PushMessage(m);
    // The command fails after 21 of these turns and the others raise nothing: EVT_DOPLER_INIT was
    // already sent for this silence and is held back until a reply has ended it.
    Poll(100);
    got = Up();
    ASSERT_EQ(got.size(), 1u) << "the Doppler command ends in 129; 149 is not repeated";
    EXPECT_EQ(got[0].GetCode(), EVT_COMMAND_ERROR);
    // A reply ends the silence; the next one is reported again.
    codec.Reply(Bytes{5, 0x0F, 0});
    Poll(1);
    Poll(21);
    got = Up();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_DOPLER_INIT);
}

TEST_F(DunmereFixture, ServedCodesAndUnknownOnes)
{
    for (int code : {10, 11, 12, 17}) {
        CKxNetMessageDopler m;
        m.Build(code, nullptr, 0, 1);
        m.SetSource(parent.GetID());
        m.SetDestination(dev.GetID());
        dev.PushMessage(m);
        Poll(1);
        auto got = Up();
        ASSERT_EQ(got.size(), 1u) << code;
        int c = 0;
        EXPECT_EQ(ErrorText(got[0], &c), "UNKNOWN COMMAND");
        EXPECT_EQ(c, -1);
    }
    CKxNetMessageDopler m;
    m.BuildCmdSetFocus(3);
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    Poll(1);
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    // The start value differs from the expected 0, so the check proves that a code was really
    // read. An unsupported command reports 0, an unknown one -1.
    int c = 5;
    EXPECT_EQ(ErrorText(got[0], &c), "UNSUPPORTED");
    EXPECT_EQ(c, 0);
}

TEST_F(DunmereFixture, SpyModeNeverWrites)
{
    // In host mode 1 a turn still takes the request and returns 1, but answers it with an error,
    // so the requester is not left waiting.
    dev.SetHostMode(1);
    CKxNetMessageDopler m;
    m.BuildCmdGetPTZ();
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 1);
    EXPECT_TRUE(codec.writes.empty());
    auto got = Up();
    ASSERT_EQ(got.size(), 1u);
    int c = 0;
    EXPECT_EQ(ErrorText(got[0], &c), "SPY MODE");
    EXPECT_EQ(c, CMD_GET_PTZ);
}

namespace {
class ThrowingCodec : public FakeCodec
{
public:
    int Read(BYTE**, int*, int, int) override { throw std::runtime_error("broken codec"); }
};
} // namespace

TEST(DunmereNetDevice, ExceptionInTheTransactionIsLoggedAndTheLineGoesOn)
{
    // The capture has to exist before the device, because the last check looks for a line from the
    // constructor.
    CKxLogCapture log(12);
    Parent parent;
    CKxNetDevicePTZDunmere dev;
    dev.SetCameraAddress(5);
    parent.LinkChild(&dev);
    CKxNetMessageDopler m;
    m.BuildCmdGetPTZ();
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    ThrowingCodec codec;
    // The exception stays inside DeviceProc, which returns 0 and keeps the request pending; the
    // working codec below answers it without a second PushMessage.
    EXPECT_EQ(dev.DeviceProc(nullptr, &codec), 0);
    EXPECT_TRUE(log.Has("CKxNetDevicePTZDunmere::DeviceProc", "Exception 0xE0000001\r\n")) << "the code only";
    EXPECT_TRUE(log.Has("CKxNetDevicePTZDunmere::DeviceProc", "C++ Exception: broken codec"));
    FakeCodec good;
    good.Reply(Position(5, 0x0A, 0, 0, 0));
    EXPECT_EQ(dev.DeviceProc(nullptr, &good), 1) << "the same request is read again on the next turn";
    EXPECT_EQ(parent.Drain().at(0).GetCode(), EVT_GET_PTZ);
    EXPECT_TRUE(log.Has("CKxNetDevicePTZDunmere::CKxNetDevicePTZDunmere"));
}
