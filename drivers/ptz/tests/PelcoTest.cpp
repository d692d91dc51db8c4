// Pelco-D: frames and scales, PELCO.INI, the driver's state machine behind its net
// device, and the codec over a scripted connection.
#include "core/base/KxLogCapture.h"
#include "drivers/ptz/pelco/KxNetDevicePTZPelco.h"
#include "drivers/ptz/tests/PtzTestSupport.h"
#include "platform/Files.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/FileKinds.h"
#include "tests/kit/StalledLine.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace ptztest;

namespace {

// The sum covers address, commands and data but not the leading 0xFF, and only its low byte is
// sent. For the pan query to address 1 it is 01 + 51 = 52.
Bytes Frame(BYTE addr, BYTE c1, BYTE c2, BYTE d1, BYTE d2)
{
    return Bytes{0xFF, addr, c1, c2, d1, d2, static_cast<BYTE>((addr + c1 + c2 + d1 + d2) & 0xFF)};
}
// The last byte is again the sum without the 0xFF: address plus 0 is the address itself.
Bytes Ack(BYTE addr) { return Bytes{0xFF, addr, 0x00, addr}; }
// Values travel high byte first, the opposite of the Dunmere payloads: 26999 = 0x6977 goes out as
// 69 77.
Bytes Answer(BYTE addr, BYTE c2, int v) { return Frame(addr, 0x00, c2, static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)); }

const std::string kNoFile = "/nonexistent-ovra-dir/PELCO.INI";

// A Pelco net device under a parent node, driven by DeviceProc over the scripted codec.
struct PelcoFixture : ::testing::Test
{
    // The device takes its PELCO.INI path when it is built, so a derived fixture has to pass its
    // own path here. The default names a file that does not exist, which leaves the built-in
    // settings.
    explicit PelcoFixture(const std::string& ini = kNoFile) : dev(ini) {}
    void SetUp() override
    {
        dev.SetAddress(1);
        ASSERT_EQ(parent.LinkChild(&dev), 1);
    }
    // The parent is both source and sender, so each event for the request comes back to
    // parent.Drain(). The copy leaves the caller's message free for reuse.
    void Request(CKxNetMessagePTZ m)
    {
        m.SetSource(parent.GetID());
        m.SetDestination(dev.GetID());
        ASSERT_EQ(parent.SendMessageToChild(m), 1);
    }
    // Runs polls until the driver is idle and nothing is queued (bounded).
    void Poll(int n)
    {
        // The count is fixed, whatever state the driver is in; a turn without a scripted reply is
        // a miss.
        for (int i = 0; i < n; ++i) dev.DeviceProc(nullptr, &codec);
    }
    // A new driver first works through six initialisation frames, one acknowledged per turn. Tests
    // of single commands run this first, and the event and the writes are cleared so that their
    // own counts start at zero.
    void FinishInit()
    {
        for (int i = 0; i < 6; ++i) codec.Reply(Ack(1));
        Poll(6);
        ASSERT_EQ(dev.GetState(), 0);
        auto got = parent.Drain();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].GetCode(), EVT_PTZ_INIT_DONE);
        codec.writes.clear();
    }
    Parent parent;
    CKxNetDevicePTZPelco dev;
    FakeCodec codec;
};

} // namespace

TEST(PelcoFrames, QueryAndExtendedFrames)
{
    const auto q = pelco::BuildExtended(1, pelco::kQueryPan, 0);
    EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{0xFF, 0x01, 0x00, 0x51, 0x00, 0x00, 0x52}));
    // The sum here is 20 + 4B + 88 + B7 = 1AA in hex, so this case also shows that it wraps to AA.
    const auto f = pelco::BuildExtended(0x20, pelco::kGotoPan, 0x88B7);
    EXPECT_EQ(Bytes(f.begin(), f.end()), Frame(0x20, 0x00, 0x4B, 0x88, 0xB7));
}

TEST(PelcoFrames, ScalesTable)
{
    struct Case
    {
        // First row: pan 370 becomes 10 and goes out turned round, 350 * 35999 / 360 = 34999 =
        // 0x88B7. Tilt 300 is an up tilt beyond the limit and is held at -5, which gives -499 =
        // 0xFE0D, while 200 is held at 90 down. Zoom 150 is held at 100; the scale divides first,
        // 11397 / 100 = 113, so 100 gives 11300 and not 11397.
        int pan, tilt, zoom; // requested
        int nPan, nTilt, nZoom; // normalised
        WORD vPan, vTilt, vZoom; // on the wire
    } cases[] = {
        {370, 300, 150, 10, -5, 100, 0x88B7, 0xFE0D, 0x2C24},
        {90, 200, 0, 90, 90, 0, 26999, 8999, 0},
        {0, 0, 50, 0, 0, 50, 35999, 0, 5650},
        {-90, -3, -10, 270, 357, 0, 8999, static_cast<WORD>(-299), 0}, // an up tilt kept goes out signed
        {359, 355, 100, 359, 355, 100, 99, static_cast<WORD>(-499), 11300},
    };
    for (const Case& c : cases) {
        int p = c.pan, t = c.tilt, z = c.zoom;
        pelco::NormalizeSetPTZ(p, t, z);
        EXPECT_EQ(p, c.nPan) << c.pan;
        EXPECT_EQ(t, c.nTilt) << c.tilt;
        EXPECT_EQ(z, c.nZoom) << c.zoom;
        EXPECT_EQ(pelco::EncodePan(p, 0), c.vPan) << c.pan;
        EXPECT_EQ(pelco::EncodeTilt(t), c.vTilt) << c.tilt;
        EXPECT_EQ(pelco::EncodeZoom(z, 11397), c.vZoom) << c.zoom;
    }
    // With the pan reversed the angle is scaled as it stands: 90 * 35999 / 360 = 8999 = 0x2327
    // instead of 26999.
    EXPECT_EQ(pelco::EncodePan(90, 1), 0x2327) << "PAN_REVERSE 1";
    // The whole-number step per percent is 99 / 100 = 0, which is why the INI reader below keeps
    // its default when the file asks for 50.
    EXPECT_EQ(pelco::EncodeZoom(100, 99), 0) << "a max optical zoom below 100 scales to 0";
}

TEST(PelcoFrames, ReadBackTable)
{
    struct Case
    {
        // One raw value goes through all the decoders. 0xFE0D is 65037 as a pan: 650 degrees, less
        // one turn 290, turned round 70; as a tilt it is -499, so -4 and 356. Zoom counts 11041 as
        // 0 and 22082 as 100, so it is not the reverse of EncodeZoom: 11300, sent for zoom 100,
        // reads back as 2.
        WORD v;
        int pan, panReversed, tilt, zoom;
    } cases[] = {
        {0x2B21, 360 - 110, 110, 110, 0}, // 11041: zoom 0
        {0x0000, 0, 0, 0, 0},             // a zoom that reads as -100 is kept at 0; pan 360 is 0
        {0xFE0D, 70, 290, 356, 100},      // the signed up tilt comes back as an up tilt
        {26999, 91, 269, 269, 100},       // zoom far above its scale is 100
        {22082, 360 - 220, 220, 220, 100},
        {11300, 360 - 113, 113, 113, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pelco::DecodePan(c.v, 0), c.pan) << c.v;
        EXPECT_EQ(pelco::DecodePan(c.v, 1), c.panReversed) << c.v;
        EXPECT_EQ(pelco::DecodeTilt(c.v), c.tilt) << c.v;
        EXPECT_EQ(pelco::DecodeZoom(c.v), c.zoom) << c.v;
    }
}

TEST(PelcoFrames, ReplyChecks)
{
    // The arguments are the bytes, the number received, the number expected and the address. Each
    // case below spoils one thing only; a changed sync byte leaves the sum right, so it needs a
    // check of its own.
    const Bytes good = Answer(3, 0x59, 1234);
    EXPECT_EQ(pelco::CheckReply(good.data(), 7, 7, 3), pelco::ReplyCheck::Ok);
    EXPECT_EQ(pelco::CheckReply(good.data(), 6, 7, 3), pelco::ReplyCheck::Short);
    EXPECT_EQ(pelco::CheckReply(good.data(), 7, 7, 4), pelco::ReplyCheck::BadAddress);
    Bytes bad = good;
    bad[6] ^= 1;
    EXPECT_EQ(pelco::CheckReply(bad.data(), 7, 7, 3), pelco::ReplyCheck::BadChecksum);
    bad = good;
    bad[0] = 0xFE;
    EXPECT_EQ(pelco::CheckReply(bad.data(), 7, 7, 3), pelco::ReplyCheck::BadSync);
    EXPECT_EQ(pelco::CheckReply(Ack(3).data(), 4, 4, 3), pelco::ReplyCheck::Ok);
}

// PELCO.INI ----------------------------------------------------------------------

struct PelcoIniCase
{
    const char* text;
    int maxNoReply, maxOpticalZoom, panReverse;
};

class PelcoIni : public ::testing::TestWithParam<PelcoIniCase>
{
};

TEST_P(PelcoIni, ScansAsSpecified)
{
    plat::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = plat::JoinPath(dir.Path(), "PELCO.INI");
    {
        // The inner scope closes the stream, so the whole text is in the file before the device
        // reads it.
        std::ofstream f(path);
        f << GetParam().text;
    }
    struct Probe : CKxNetDevicePTZPelco
    {
        using CKxNetDevicePTZPelco::CKxNetDevicePTZPelco;
    } dev(path);
    EXPECT_EQ(dev.GetSettings().maxNoReplyCount, GetParam().maxNoReply);
    EXPECT_EQ(dev.GetSettings().maxOpticalZoom, GetParam().maxOpticalZoom);
    EXPECT_EQ(dev.GetSettings().panReverse, GetParam().panReverse);
    // The delay stays at 500 in every row, even in the two whose text sets it to 100.
    EXPECT_EQ(dev.GetSettings().delayBeforeGetPosition, 500);
}

// A line yields one setting at most: the key is searched anywhere in it, even behind a #, and the
// value is the first token after the next "=". A number is read as far as it goes, so 12abc gives
// 12. Where a key comes twice, the later line wins, and a line without a usable value leaves the
// setting as it was.
INSTANTIATE_TEST_SUITE_P(
    Lines, PelcoIni,
    ::testing::Values(
        PelcoIniCase{"MAX_NO_REPLY_COUNT   = 5\n", 5, 11397, 0},
        PelcoIniCase{"MAX_NO_REPLY_COUNT   5\n", 20, 11397, 0},
        PelcoIniCase{"PAN_REVERSE = 1\r\n", 20, 11397, 1},
        PelcoIniCase{"PAN_REVERSE=1 MAX_OPTICAL_ZOOM=5000\n", 20, 5000, 0},  // table order wins
        PelcoIniCase{"MAX_OPTICAL_ZOOM = 2000 ; PAN_REVERSE=1\n", 20, 2000, 0}, // first "=" behind the key
        PelcoIniCase{"DELAY_BEFORE_GET_POSITION = 100 MAX_NO_REPLY_COUNT=3\n", 3, 11397, 0}, // table order
        PelcoIniCase{"DELAY_BEFORE_GET_POSITION = 100\n", 20, 11397, 0},
        PelcoIniCase{"MAX_NO_REPLY_COUNT=7\nMAX_NO_REPLY_COUNT=9\n", 9, 11397, 0},
        PelcoIniCase{"# camera MAX_NO_REPLY_COUNT:\tsetting =\t12abc\n", 12, 11397, 0},
        PelcoIniCase{"max_no_reply_count = 3\n", 20, 11397, 0},  // case-sensitive
        PelcoIniCase{"MAX_NO_REPLY_COUNT =\n", 20, 11397, 0},     // no token
        PelcoIniCase{"MAX_NO_REPLY_COUNT = abc\n", 20, 11397, 0}, // no number: kept
        PelcoIniCase{"MAX_OPTICAL_ZOOM = 50\n", 20, 11397, 0},    // would scale every zoom to 0: kept
        PelcoIniCase{"MAX_NO_REPLY_COUNT = 4\nMAX_OPTICAL_ZOOM = 9000\nPAN_REVERSE = 2\n", 4, 9000, 2},
        PelcoIniCase{"", 20, 11397, 0}));

TEST(PelcoIniFile, MissingFileKeepsDefaults)
{
    PelcoSettings s;
    EXPECT_EQ(PelcoIniRead(kNoFile, s), 0);
    EXPECT_EQ(s.maxNoReplyCount, 20);
    EXPECT_EQ(s.maxOpticalZoom, 11397);
    EXPECT_EQ(s.delayBeforeGetPosition, 500);
    EXPECT_EQ(s.panReverse, 0);
}

// PELCO.INI as a FIFO, a folder or a device: refused at once with its reason, the
// defaults kept; a missing file is no error.
TEST(PelcoIniFile, WhatIsNoFileIsRefusedWithItsReason)
{
    plat::TempDir dir;
    const std::string text = "MAX_NO_REPLY_COUNT = 3\n";
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "PELCO.INI", {text.begin(), text.end()})) {
        SCOPED_TRACE(k.kind);
        // A new capture for each kind keeps the lines of the one before out of the counts below.
        CKxLogCapture log(0);
        PelcoSettings s;
        int read = -1;
        // Opening a FIFO for reading normally blocks until a writer comes, so the read has to
        // return without waiting. The start value -1 would show that it never finished.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] { read = PelcoIniRead(k.path, s); }));
        EXPECT_EQ(k.regular ? 1 : 0, read);
        EXPECT_EQ(k.regular ? 3 : 20, s.maxNoReplyCount);
        const std::string kind = k.kind;
        if (kind == "regular" || kind == "missing")
            EXPECT_EQ(0u, log.Lines().size());
        else
            EXPECT_TRUE(log.Has("PelcoIniRead", kind == "folder" ? "a folder, not a file" : "not a regular file"));
    }
}

TEST(PelcoIniFile, OverlongLineIsSkippedWhole)
{
    // The key sits behind 290 other characters on the same line. A reader that cut the line and
    // took the rest as a new one would find the 3; the next line must still be read.
    std::string text(290, 'x');
    text += "MAX_NO_REPLY_COUNT = 3\nPAN_REVERSE = 1\n";
    PelcoSettings s;
    EXPECT_EQ(PelcoIniReadText(text.data(), text.size(), s), 1);
    EXPECT_EQ(s.maxNoReplyCount, 20) << "the tail of a cut line is not a line";
    EXPECT_EQ(s.panReverse, 1);
}

// The driver behind its net device ------------------------------------------------

TEST_F(PelcoFixture, InitialisationSendsSixFramesThenEvent143)
{
    for (int i = 0; i < 6; ++i) codec.Reply(Ack(1));
    Poll(6);
    ASSERT_EQ(codec.writes.size(), 6u);
    EXPECT_EQ(codec.writes[0], Frame(1, 0x88, 0x00, 0, 0));
    // The five extended frames follow the opening frame in this order, one per acknowledgement,
    // and only the last carries data, the value 2.
    const BYTE ext[5] = {0x2B, 0x2D, 0x2F, 0x31, 0x33};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(codec.writes[i + 1], Frame(1, 0x00, ext[i], 0, i == 4 ? 2 : 0)) << i;
    }
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), 143);
    EXPECT_EQ(got[0].GetSize(), 1);
}

TEST_F(PelcoFixture, CommandPostedDuringInitWaitsAndIsNotLost)
{
    CKxNetMessagePTZ a, b;
    a.BuildCmdMovePan(1, 100);
    b.BuildCmdGetPTZ();
    Request(a);
    Request(b);
    // Six replies finish the initialisation and the seventh serves the pan move. Both requests
    // were queued before the first turn, so the move has to be kept until then and the position
    // query must still be in the queue afterwards.
    for (int i = 0; i < 7; ++i) codec.Reply(Ack(1));
    Poll(7);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].GetCode(), 143);
    EXPECT_EQ(got[1].GetCode(), EVT_MOVE_PAN) << "the first request survives the end of the initialisation";
    EXPECT_EQ(codec.writes.back(), Frame(1, 0x88, 0x02, 0x3F, 0x00));
    EXPECT_EQ(dev.GetQueuedCount(), 1) << "the second waits until the driver is ready";
}

TEST_F(PelcoFixture, SetPTZGoesOutNormalised)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(370, 300, 150);
    Request(m);
    // Pan, tilt and zoom are three frames with an acknowledgement each, and the single event comes
    // after the third. It carries the normalised request 10, -5, 100, since no position is read
    // back here.
    for (int i = 0; i < 3; ++i) codec.Reply(Ack(1));
    Poll(3);
    ASSERT_EQ(codec.writes.size(), 3u);
    EXPECT_EQ(codec.writes[0], Frame(1, 0x00, 0x4B, 0x88, 0xB7));
    EXPECT_EQ(codec.writes[1], Frame(1, 0x00, 0x4D, 0xFE, 0x0D));
    EXPECT_EQ(codec.writes[2], Frame(1, 0x00, 0x4F, 0x2C, 0x24));
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_SET_PTZ);
    EXPECT_EQ(Ints(got[0], 0), 10);
    EXPECT_EQ(Ints(got[0], 1), -5);
    EXPECT_EQ(Ints(got[0], 2), 100);
}

TEST_F(PelcoFixture, UpTiltKeptByTheNormaliserGoesOutSigned)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(0, 357, 0);
    Request(m);
    for (int i = 0; i < 3; ++i) codec.Reply(Ack(1));
    Poll(3);
    ASSERT_EQ(codec.writes.size(), 3u);
    // -3 degrees: -3 * 35999 / 360 = -299 = 0xFED5, not 357 * 35999 / 360 = 35699.
    EXPECT_EQ(codec.writes[1], Frame(1, 0x00, 0x4D, 0xFE, 0xD5));
}

TEST_F(PelcoFixture, MotionFramesKeepTheOtherAxes)
{
    FinishInit();
    // The rows depend on their order, as each frame keeps what the earlier ones started. In the
    // fourth byte pan sets 02 or 04, tilt 08 or 10, and zoom with direction 0 sets 40; speed 0
    // clears the bits of its axis. After the first three rows 02 + 08 + 40 = 4A, and stopping the
    // pan leaves 48. The two data bytes are the pan and tilt speeds, 50 * 63 / 100 = 31 = 0x1F,
    // while zoom speed changes neither.
    struct Step
    {
        int code, direction, speed;
        Bytes frame;
        int event;
    } steps[] = {
        {CMD_MOVE_PAN, 1, 100, Frame(1, 0x88, 0x02, 0x3F, 0x00), EVT_MOVE_PAN},
        {CMD_MOVE_TILT, 1, 50, Frame(1, 0x88, 0x0A, 0x3F, 0x1F), EVT_MOVE_TILT},
        {CMD_MOVE_ZOOM, 0, 30, Frame(1, 0x88, 0x4A, 0x3F, 0x1F), EVT_MOVE_ZOOM},
        {CMD_MOVE_PAN, 0, 0, Frame(1, 0x88, 0x48, 0x00, 0x1F), EVT_MOVE_PAN},
        {CMD_MOVE_TILT, 0, 100, Frame(1, 0x88, 0x50, 0x00, 0x3F), EVT_MOVE_TILT},
        {CMD_MOVE_ZOOM, 1, 0, Frame(1, 0x88, 0x10, 0x00, 0x3F), EVT_MOVE_ZOOM},
        {CMD_MOVE_PAN, 0, 40, Frame(1, 0x88, 0x14, 0x19, 0x3F), EVT_MOVE_PAN},
    };
    for (const Step& s : steps) {
        CKxNetMessagePTZ m;
        const int v[2] = {s.direction, s.speed};
        m.BuildInts(s.code, v, 2);
        Request(m);
        codec.Reply(Ack(1));
        Poll(1);
        ASSERT_FALSE(codec.writes.empty());
        EXPECT_EQ(codec.writes.back(), s.frame) << s.code << " " << s.direction << " " << s.speed;
        auto got = parent.Drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].GetCode(), s.event);
        EXPECT_EQ(Ints(got[0], 0), s.direction);
        EXPECT_EQ(Ints(got[0], 1), s.speed);
    }
}

TEST_F(PelcoFixture, GetPTZReadsThreeAnswers)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdGetPTZ();
    Request(m);
    // The queries 51, 53 and 55 are answered by 59, 5B and 5D, one pair per turn, and the event is
    // raised only when all three values are in.
    codec.Reply(Answer(1, 0x59, 26999)); // pan 269 read, so 360 - 269
    codec.Reply(Answer(1, 0x5B, 0xFE0D)); // an up tilt
    codec.Reply(Answer(1, 0x5D, 0x0000)); // zoom -100 by the formula: 0
    Poll(3);
    ASSERT_EQ(codec.writes.size(), 3u);
    EXPECT_EQ(codec.writes[0], Frame(1, 0x00, 0x51, 0, 0));
    EXPECT_EQ(codec.writes[1], Frame(1, 0x00, 0x53, 0, 0));
    EXPECT_EQ(codec.writes[2], Frame(1, 0x00, 0x55, 0, 0));
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCode(), EVT_GET_PTZ);
    EXPECT_EQ(Ints(got[0], 0), 91);
    EXPECT_EQ(Ints(got[0], 1), 356);
    EXPECT_EQ(Ints(got[0], 2), 0);
}

TEST_F(PelcoFixture, ShortAnswerIsAMissNotAPosition)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdGetPTZ();
    Request(m);
    // A query expects seven bytes, so this valid four-byte frame is counted as a miss and the same
    // query stays due.
    codec.Reply(Bytes{0xFF, 0x01, 0x00, 0x01}); // an acknowledgement where an answer belongs
    Poll(1);
    EXPECT_EQ(dev.GetStep(), 9) << "still at the pan query";
    EXPECT_EQ(dev.GetNoReplyCount(), 1);
    EXPECT_TRUE(parent.Drain().empty());
}

TEST_F(PelcoFixture, FocusIsUnsupportedAndMoveFocusUnknown)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdSetFocus(50);
    Request(m);
    Poll(1);
    m.BuildCmdMoveFocus(1, 50);
    Request(m);
    Poll(1);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 2u);
    // Start values other than the expected ones prove that both errors really supply a code.
    int code = 99;
    EXPECT_EQ(ErrorText(got[0], &code), "UNSUPPORTED");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ErrorText(got[1], &code), "UNKNOWN COMMAND");
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(codec.writes.empty());
}

TEST_F(PelcoFixture, SilentCameraEndsInNoResponseAtTheLimit)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(10, 10, 10);
    Request(m);
    Poll(20); // 20 misses are tolerated
    EXPECT_TRUE(parent.Drain().empty());
    EXPECT_FALSE(dev.IsReady());
    EXPECT_EQ(codec.writes.size(), 20u);
    // Byte 3 is the second command byte; 0x4B marks the pan frame, so tilt and zoom are not sent
    // before the pan is acknowledged.
    for (const Bytes& w : codec.writes) EXPECT_EQ(w[3], 0x4B) << "the pan step is repeated, never passed";
    // The limit is passed by the miss after the twentieth. The driver then drops the command and
    // returns to state 0, ready for the next request.
    Poll(1);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u) << "one 129, no position event";
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_SET_PTZ);
    EXPECT_TRUE(dev.IsReady());
    EXPECT_EQ(dev.GetState(), 0);
    // The camera is back: the next command runs normally.
    m.BuildCmdMovePan(1, 100);
    Request(m);
    codec.Reply(Ack(1));
    Poll(1);
    EXPECT_EQ(parent.Drain().at(0).GetCode(), EVT_MOVE_PAN);
}

TEST_F(PelcoFixture, SilentQueryEndsWithoutAPosition)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdGetPTZ();
    Request(m);
    codec.Reply(Answer(1, 0x59, 100));
    // One turn takes the pan answer, which starts the miss count afresh, and 21 silent ones reach
    // the end. The pan already read is given up; no event carries a partial position.
    Poll(22);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_GET_PTZ);
}

TEST_F(PelcoFixture, SilentCameraNeverFinishesItsInitialisation)
{
    // Initialisation has the same limit as a command, and its error carries code 13. Event 143 is
    // not sent, yet the driver ends up ready and takes requests.
    Poll(21);
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, 13);
    EXPECT_EQ(dev.GetState(), 0);
    EXPECT_TRUE(dev.IsReady());
}

TEST_F(PelcoFixture, FailedWriteRepeatsTheFrameAfterAPause)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(1, 100);
    Request(m);
    // The two failures are used up by DeviceProc and by the direct WriteProc call, which also has
    // to set a pause of at least 10. The third attempt succeeds and is the only one recorded, so
    // the request is neither lost nor sent twice.
    codec.failWrites = 2;
    int delay = -1;
    dev.DeviceProc(nullptr, &codec); // takes the request, the write fails
    EXPECT_EQ(dev.WriteProc(&codec, &delay), 0);
    EXPECT_TRUE(dev.WriteFailed());
    EXPECT_GE(delay, 10);
    codec.Reply(Ack(1));
    Poll(1);
    ASSERT_EQ(codec.writes.size(), 1u);
    EXPECT_EQ(codec.writes[0], Frame(1, 0x88, 0x02, 0x3F, 0x00));
    EXPECT_EQ(parent.Drain().at(0).GetCode(), EVT_MOVE_PAN);
}

struct PelcoLimitFixture : PelcoFixture
{
    static std::string WriteIni()
    {
        // Being static, the folder outlives this call, so the file is still there when the device
        // opens it.
        static plat::TempDir dir;
        const std::string path = plat::JoinPath(dir.Path(), "PELCO.INI");
        std::ofstream(path) << "MAX_NO_REPLY_COUNT = 2\nPAN_REVERSE = 1\n";
        return path;
    }
    // The device is a member of the base and reads its settings while being built, so the file has
    // to be written in the base initialiser.
    PelcoLimitFixture() : PelcoFixture(WriteIni()) {}
};

TEST_F(PelcoLimitFixture, IniLimitAndPanReverseAreUsed)
{
    FinishInit();
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(90, 0, 0);
    Request(m);
    // A limit of 2 tolerates two misses and ends at the third, where the default would still be
    // waiting. The reversed pan sends 8999 = 0x2327.
    Poll(3);
    ASSERT_EQ(codec.writes.size(), 3u);
    EXPECT_EQ(codec.writes[0], Frame(1, 0x00, 0x4B, 0x23, 0x27));
    auto got = parent.Drain();
    ASSERT_EQ(got.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(got[0], &code), "NO RESPONSE");
}

// The codec over a scripted connection -------------------------------------------

struct PelcoCodecFixture : ::testing::Test
{
    PelcoCodecFixture() : conn(fake.Clock())
    {
        codec.Attach(&conn);
        codec.SetAddress(1);
    }
    int Read(Bytes& out, int expected, int timeout = 250)
    {
        // The codec has to know the length before it reads, since acknowledgements have four bytes
        // and answers seven. The output is filled only when the read succeeds.
        codec.SetExpectedLength(expected);
        BYTE* p = nullptr;
        int n = 0;
        const int r = codec.Read(&p, &n, timeout, 0);
        if (r) out.assign(p, p + n);
        return r;
    }
    // Members are built in this order and destroyed in reverse: the connection needs the clock,
    // and the codec goes before the connection attached to it.
    kit::ScopedFakeClock fake;
    kit::FakeConnection conn;
    CKxProtocolPelco codec;
};

TEST_F(PelcoCodecFixture, EchoAndNoiseAreSkipped)
{
    conn.SetEcho(true);
    // The echo of this query is itself a well-formed frame for address 1 with a correct sum, so
    // the ordinary checks would accept it; the codec has to know it as its own output.
    const Bytes query = Frame(1, 0x00, 0x51, 0, 0);
    ASSERT_EQ(codec.Write(query.data(), 7, 1000, 0), 1);
    conn.Feed({0x13, 0x37});
    conn.FeedChunked(Answer(1, 0x59, 0x1234), 2, 5);
    Bytes got;
    ASSERT_EQ(Read(got, 7), 1);
    EXPECT_EQ(got, Answer(1, 0x59, 0x1234));
}

TEST_F(PelcoCodecFixture, BadFramesDoNotPassAndTheGoodOneAfterDoes)
{
    // The values 5, 6 and 7 tell the frames apart: a wrong sum, a wrong address and the good one,
    // which must still be found behind the other two.
    Bytes bad = Answer(1, 0x59, 5);
    bad[6] ^= 0x01;
    conn.Feed(bad);
    conn.Feed(Answer(2, 0x59, 6)); // another camera's address
    conn.Feed(Answer(1, 0x59, 7));
    Bytes got;
    ASSERT_EQ(Read(got, 7), 1);
    EXPECT_EQ(got, Answer(1, 0x59, 7));
    EXPECT_GT(codec.GetDroppedBytes(), 0);
}

TEST_F(PelcoCodecFixture, ShortOrMissingReplyTimesOut)
{
    // Three of the four bytes arrive. The wait runs on the fake clock, so its length can be
    // checked without real time passing.
    conn.Feed({0xFF, 0x01, 0x00});
    Bytes got;
    const int64_t start = fake.Clock().MonotonicMs();
    EXPECT_EQ(Read(got, 4, 250), 0);
    EXPECT_GE(fake.Clock().MonotonicMs() - start, 250);
    EXPECT_LE(fake.Clock().MonotonicMs() - start, 300);
}

// A port that is lost or stopping answers every read at once with nothing.
TEST(PelcoCodec, AReadThatEndsAtOnceIsNotAskedAgain)
{
    kit::ScopedFakeClock fake;
    struct DeadPort : CConnectionRS232
    {
        explicit DeadPort(plat::FakeClock& c) : clock(c) {}
        int Read(BYTE*, int, int) override
        {
            // The fake clock stands still otherwise, so a codec that kept asking would never reach
            // its timeout. This lets it end after about 150 reads, and the limit of 2 below then
            // fails the test instead of hanging it.
            if (++reads % 50 == 0) clock.Advance(100); // lets a spinning reader end
            return 0;
        }
        plat::FakeClock& clock;
        int reads = 0;
    };
    DeadPort port(fake.Clock());
    CKxProtocolPelco codec;
    ASSERT_TRUE(codec.Attach(&port));
    codec.SetAddress(1);
    codec.SetExpectedLength(7);
    BYTE* p = nullptr;
    int n = 0;
    EXPECT_EQ(codec.Read(&p, &n, 250, 0), 0);
    EXPECT_LE(port.reads, 2);
    codec.Detach();
}

TEST_F(PelcoCodecFixture, WriteRules)
{
    BYTE big[129] = {};
    EXPECT_EQ(codec.Write(big, 129, 1000, 0), 0);
    conn.FailWrites(1);
    const Bytes f = Frame(1, 0x88, 0, 0, 0);
    EXPECT_EQ(codec.Write(f.data(), 7, 1000, 0), 0);
    EXPECT_EQ(codec.Write(f.data(), 7, 1000, 0), 1);
    // Only the accepted write is on the wire; the oversized block and the failed attempt left
    // nothing there.
    EXPECT_EQ(conn.Written(), f);
    EXPECT_GE(conn.PurgeCalls(), 1) << "stale input is dropped before a request";
    CKxProtocolPelco detached;
    EXPECT_EQ(detached.Write(f.data(), 7, 1000, 0), 0);
    BYTE* p = nullptr;
    int n = 0;
    EXPECT_EQ(detached.Read(&p, &n, 10, 0), 0);
}

// Log lines and the line socket ----------------------------------------------------

TEST(PelcoNetDevice, LogsUnderItsOwnNames)
{
    CKxLogCapture log(12);
    {
        // The device has to be destroyed inside this block, or the destructor line would not be in
        // the log when it is checked.
        Parent parent;
        CKxNetDevicePTZPelco dev(kNoFile);
        parent.LinkChild(&dev);
        CKxNetMessagePTZ m;
        m.Build(1, nullptr, 0, 1);
        m.SetSource(parent.GetID());
        m.SetDestination(dev.GetID());
        dev.PushMessage(m);
        FakeCodec codec;
        dev.DeviceProc(nullptr, &codec);
    }
    EXPECT_TRUE(log.Has("CKxNetDevicePTZPelco::CKxNetDevicePTZPelco"));
    EXPECT_TRUE(log.Has("CKxNetDevicePTZPelco::~CKxNetDevicePTZPelco"));
    EXPECT_TRUE(log.Has("CKxNetDevicePTZPelco::OnEvtCommandError"));
}

TEST(PelcoSocket, OpensOnlyTerminalsAndRunsWithoutAPortInDemo)
{
    CKxNetSocketPTZPelco line;
    EXPECT_EQ(line.GetParams().baud, 2400);
    EXPECT_EQ(line.GetParams().dataBits, 8);
    EXPECT_EQ(line.GetParams().parity, KX_NOPARITY);
    EXPECT_EQ(line.GetParams().stopBits, KX_ONESTOPBIT);
    // The path can be opened, so the refusal must come from the terminal check, and no thread is
    // left running.
    EXPECT_EQ(line.Open("/dev/null", 0), 0) << "not a terminal";
    EXPECT_FALSE(line.IsRunning());
    EXPECT_EQ(line.Open("COM1", 1), 1) << "skip port: the thread runs with a codec without connection";
    EXPECT_TRUE(line.IsRunning());
    EXPECT_EQ(line.GetCodec().GetConnection(), nullptr);
    line.Close();
    EXPECT_FALSE(line.IsRunning());
}

// A line whose thread outlives its stop keeps its codec and port: the thread may still
// be reading through them.
TEST(PelcoSocket, CloseLeavesTheCodecToAThreadThatOutlivesItsStop)
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection wire(clock.Clock());
    // The thread is held inside this read while the line is closed. When it wakes it has only the
    // start of a frame and goes on using the codec and the connection, so both must still be there
    // after Close has given up waiting.
    wire.StallNextRead(kit::kEventuallyMs, {0xFF, 0x01}); // a frame start: the codec reads on after it
    CKxNetSocketPTZPelco line;
    kit::ReadOnceDevice<CKxNetSocketDevice> d(0);
    ASSERT_EQ(1, line.OpenOn(&wire));
    line.LinkDevice(&d);
    kit::ExpectCloseLeavesTheCodecToAStalledThread(line, wire, [&] { return line.OpenOn(&wire); });
    // The device has finished its one read by now, so the late thread really came to its end
    // through the kept codec.
    EXPECT_TRUE(d.done.load());
    // d is declared after the line and is destroyed first, so it has to be taken off the line
    // before that.
    line.UnlinkDevice(&d);
}
