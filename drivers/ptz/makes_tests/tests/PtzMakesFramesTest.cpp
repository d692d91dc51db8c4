// Frame-level tables of the PTZ makes: the bytes each protocol pins, the value scales
// with their up tilts and out-of-range read-backs, and the reply scanners.
#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/jvc/JvcTks576.h"
#include "drivers/ptz/makes_tests/tests/PtzMakesCover.h"
#include "drivers/ptz/mic/Mic1300.h"
#include "drivers/ptz/philips/PhilipsG3.h"
#include "drivers/ptz/selvik/SelvikFrames.h"
#include "drivers/ptz/vicon/ViconS2000.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Splits on white space and reads each token as base 16, so "01 A5 5A" gives three bytes. A token
// above FF would lose its high bits in the cast, one that is not hex makes std::stoul throw, and
// empty text gives an empty vector.
Bytes Hex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        out.push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    }
    return out;
}

// Copies the characters without a terminating zero, so the result can be compared with a slice of
// a text frame or joined to binary bytes.
Bytes Ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The text ends with a space after the last byte. AnswerParsers compares with a literal and has to
// include that space.
std::string Show(const Bytes& b)
{
    std::string s;
    // Two hex digits, the space and the terminating zero fill the four bytes exactly.
    char buf[4];
    for (BYTE x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// The first argument is a copy that is extended and returned, so the caller's vector is unchanged
// and calls can be nested to join three or more parts.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frame is built when the test calls build, while want is computed once, when the table is set
// up.
struct FrameCase
{
    const char* name;
    std::function<Bytes()> build;
    Bytes want;
};

// Values each make's position command really sends after normalising.
ad::Frame AdSetPTZ(BYTE address, int pan, int tilt, int zoom, BYTE iris)
{
    // The normaliser rewrites pan, tilt and zoom through references, so it has to run before the
    // encoders read them. Tilt 300 becomes -21 here and is then encoded as 10250.
    ad::NormalizeSetPTZ(pan, tilt, zoom);
    return ad::BuildPosition(address, ad::EncodePan(pan), ad::EncodeTilt(tilt), ad::EncodeZoom(zoom), iris);
}

// Degrees and percent go straight into BuildPosition after normalising, because this make's
// builder does the scaling itself. There is no address parameter: the position frame carries none.
vicon::Frame ViconSetPTZ(int pan, int tilt, int zoom)
{
    vicon::NormalizeSetPTZ(pan, tilt, zoom);
    return vicon::BuildPosition(pan, tilt, zoom);
}

pg3ad::Frame Pg3SetPTZ(int address, int pan, int tilt, int zoom)
{
    pg3ad::NormalizeSetPTZ(pan, tilt, zoom);
    // Pan is converted to counts here, while tilt and zoom are passed on in degrees and percent.
    // Counts fall as pan rises: pan 0 is 127999 and pan 90 is 127999 - 32000 = 95999, sent as 05
    // 6D 7F.
    return pg3ad::BuildPosition(address, pg3ad::PanToCounts(pan, pg3ad::PanScale::Counts128000), tilt, zoom);
}

// Five different values, so that a swapped or dropped identity byte shows in the assign frame and
// in the parsed discovery answer.
const BYTE kIdentity[5] = {0x11, 0x22, 0x33, 0x44, 0x55};

// The table is a function-local static, set up on the first call and returned by reference
// afterwards. The lambdas capture nothing, so a case can be built at any time and in any order.
const std::vector<FrameCase>& Frames()
{
    static const std::vector<FrameCase> cases = {
        // American Dynamics
        {"ad query", [] { return ad::BuildQuery(1); }, Hex("01 A5 5A")},
        {"ad position 0,0,0", [] { return AdSetPTZ(1, 0, 0, 0, 0); },
         Hex("01 A6 00 00 39 C2 0B AC 00 00 00 00 A7")},
        {"ad pan stop", [] { return ad::BuildPanMove(1, 1, 0); }, Hex("01 83 7C")},
        {"ad pan right 50", [] { return ad::BuildPanMove(1, 1, 50); }, Hex("01 C0 82 32 8B")},
        {"ad tilt up 100", [] { return ad::BuildTiltMove(1, 1, 100); }, Hex("01 C0 84 64 57")},
        {"ad tilt down over 100 is 100", [] { return ad::BuildTiltMove(1, 0, 250); }, Hex("01 C0 85 64 56")},
        {"ad tilt stop", [] { return ad::BuildTiltMove(1, 0, 0); }, Hex("01 86 79")},
        {"ad zoom in, out, stop", [] {
             // Speed 0 selects the stop code 8C whatever the direction argument says. The value 5
             // does not appear in the frames; direction alone picks 8A or 8B.
             return Cat(Cat(ad::BuildZoomMove(1, 1, 5), ad::BuildZoomMove(1, 0, 5)), ad::BuildZoomMove(1, 0, 0));
         },
         Hex("01 8A 75 01 8B 74 01 8C 73")},
        // tilt 300 is nearer -21 (10250 = 0x280A); 200 is nearer 90 (34226 = 0x85B2)
        {"ad tilt 300 to -21", [] { return AdSetPTZ(1, 0, 300, 0, 0); },
         Hex("01 A6 00 00 28 0A 0B AC 00 00 00 00 70")},
        {"ad tilt 200 to 90", [] { return AdSetPTZ(1, 0, 200, 0, 0); },
         Hex("01 A6 00 00 85 B2 0B AC 00 00 00 00 6B")},
        // 10 degrees up is (−10 + 21) × 216 + 10250 = 12626, not 24850 (46 down)
        {"ad up tilt 350", [] { return AdSetPTZ(1, 0, 350, 0, 0); },
         Hex("01 A6 00 00 31 52 0B AC 00 00 00 00 1F")},
        {"ad zoom 60 is negative on the wire", [] { return AdSetPTZ(1, 0, 0, 60, 0); },
         Hex("01 A6 00 00 39 C2 FD B4 00 00 00 00 AD")},

        // MIC1-300
        {"mic query", [] { return mic1300::BuildQuery(1); }, Hex("0A 30 31 30 38 34 4F F8")},
        {"mic goto 180,0,100 data", [] {
             // Drops the seven header bytes and the check byte, leaving twelve hex digits. Tilt
             // takes the second group of three, so 483 is tilt 0 here.
             const auto f = mic1300::BuildGoto(1, 180, 0, 100);
             return Bytes(f.begin() + 7, f.end() - 1);
         },
         Ascii("800483923000")},
        {"mic goto header", [] {
             // After the 0A come the address as two upper-case hex digits, "1F", and the whole
             // frame length, "14" = 20 bytes: 7 of header, 12 of data and 1 check byte.
             const auto f = mic1300::BuildGoto(0x1F, 180, 0, 100);
             return Bytes(f.begin(), f.begin() + 7);
         },
         Hex("0A 31 46 31 34 34 4E")},
        // 10 up: (360 − 350) × 4095 / 360 + 1156 = 1269 = 0x4F5
        {"mic up tilt 350", [] {
             const auto f = mic1300::BuildGoto(1, 0, 350, 0);
             // Offsets 10 to 12 are the tilt digits: seven header bytes, then three pan digits.
             return Bytes(f.begin() + 10, f.begin() + 13);
         },
         Ascii("4F5")},
        {"mic wiper G data", [] {
             // The slice starts at the length digits. "12" is 18 bytes: the 14 characters compared
             // here, the three bytes before them and the check byte after them.
             mic1300::Motion m;
             m.wiper = 1;
             m.panActive = 1;
             m.panDirection = 1;
             m.panSpeed = mic1300::SpeedByte(100);
             const auto f = mic1300::BuildMotion(1, m);
             return Bytes(f.begin() + 3, f.end() - 1);
         },
         Ascii("124G03B242FF00")},
        {"mic raw iris", [] {
             // The two arguments appear as hex pairs, 5A and then 02, just before the closing FF.
             // The length digits "14" again count the whole frame of 20 bytes.
             const auto f = mic1300::BuildRaw(1, 0x5A, 2);
             return Bytes(f.begin() + 3, f.end() - 1);
         },
         Ascii("144r8101045A02FF")},
        {"mic set address", [] {
             // The first argument addresses the camera as it is now; the new address, 2C, travels
             // as the data.
             const auto f = mic1300::BuildSetAddress(1, 0x2C);
             return Bytes(f.begin() + 3, f.end() - 1);
         },
         Ascii("0A4s2C")},
        {"mic set-up q", [] {
             // One data byte takes two characters, so the frame is 10 bytes long and its length
             // reads "0A".
             const auto f = mic1300::BuildSetup(1, 0x80);
             return Bytes(f.begin() + 3, f.end() - 1);
         },
         Ascii("0A4q80")},
        {"mic probe", [] {
             // With no data the frame is at its shortest, 8 bytes, and the slice holds just the
             // length and the two command characters.
             const auto f = mic1300::BuildProbe(1);
             return Bytes(f.begin() + 3, f.end() - 1);
         },
         Ascii("084a")},

        // Philips G3 AutoDome
        {"pg3 query", [] { return pg3ad::BuildQuery(1); }, Hex("86 00 01 0C 01 27 3B")},
        {"pg3 address 200", [] {
             // The address is split into 7-bit parts, high part first: 200 = 1 × 128 + 72, which
             // gives 01 48. Sent as the plain byte C8 it would have bit 7 set, which is kept for
             // the first byte of a frame.
             const auto f = pg3ad::BuildQuery(200);
             return Bytes(f.begin() + 1, f.begin() + 3);
         },
         Hex("01 48")},
        {"pg3 pan 0 counts", [] {
             // Three 7-bit groups, high first: 7 × 16384 + 103 × 128 + 127 = 127999. Pan 0 is
             // therefore sent as the top of the 128000 scale, not as zero.
             const auto f = Pg3SetPTZ(1, 0, 0, 0);
             return Bytes(f.begin() + 4, f.begin() + 7);
         },
         Hex("07 67 7F")},
        {"pg3 zoom 100 and 0", [] {
             // Zoom is inverted on the wire, 00 for 100 % and 7F for 0 %. Both bytes are compared
             // because zoom also reaches the first one: the frame for zoom 50 below has 15 3F in
             // this place.
             const auto a = Pg3SetPTZ(1, 0, 0, 100);
             const auto b = Pg3SetPTZ(1, 0, 0, 0);
             return Bytes{a[12], a[13], b[12], b[13]};
         },
         Hex("11 00 11 7F")},
        {"pg3 position frame", [] { return Pg3SetPTZ(1, 90, 45, 50); },
         Hex("90 00 01 0A 05 6D 7F 00 6F 2A 40 40 15 3F 00 7F 78")},
        // 4 up: t = 1 × 27075 / 95 = 285, not 102885 (which overflows 15 bits)
        {"pg3 up tilt 356", [] {
             const auto f = Pg3SetPTZ(1, 0, 356, 0);
             // Tilt fills bytes 7 to 9 in 7-bit groups: 2 × 128 + 29 = 285.
             return Bytes(f.begin() + 7, f.begin() + 10);
         },
         Hex("00 02 1D")},
        {"pg3 iris 100", [] { return pg3ad::BuildIris(1, 100); },
         Hex("91 00 01 0A 40 00 00 40 00 00 40 40 15 7F 00 08 0E 46")},
        {"pg3 motion pan right 100, zoom in 100", [] {
             // Pan and zoom move in one frame here, each with its own code and speed. Tilt is left
             // at the defaults of Motion.
             pg3ad::Motion m;
             m.panCode = pg3ad::kPanRight;
             m.panSpeed = pg3ad::PanTiltSpeed(100);
             m.zoomCode = pg3ad::kZoomIn;
             m.zoomSpeed = pg3ad::ZoomSpeed(100);
             return pg3ad::BuildMotion(1, m);
         },
         Hex("87 00 01 05 70 78 21 16")},

        // JVC TK-S576
        {"jvc set pan 180", [] { return tks576::BuildSetValue(2, tks576::kPan, tks576::EncodePan(180)); },
         Hex("B1 01 02 84 43 04 18 7F")},
        {"jvc set tilt 45", [] { return tks576::BuildSetValue(2, tks576::kTilt, tks576::EncodeTilt(45)); },
         Hex("B1 01 02 84 43 05 0C 40")},
        {"jvc set zoom 100", [] { return tks576::BuildSetValue(2, tks576::kZoom, tks576::EncodeZoom(100)); },
         Hex("B1 01 02 84 43 02 2F 68")},
        {"jvc pan left 100", [] { return tks576::BuildMove(2, tks576::Axis::Pan, 0, 100); },
         Hex("B1 01 02 83 45 01 1F")},
        {"jvc pan stop", [] { return tks576::BuildMove(2, tks576::Axis::Pan, 0, 0); }, Hex("B1 01 02 82 45 02")},
        {"jvc zoom in 100, focus near 100", [] {
             // The fourth byte is 0x80 plus the number of bytes after it, 83 for three. Speed 100
             // becomes 03 for zoom and focus, where the pan case above sends 1F.
             return Cat(tks576::BuildMove(2, tks576::Axis::Zoom, 1, 100), tks576::BuildMove(2, tks576::Axis::Focus, 0, 100));
         },
         Hex("B1 01 02 83 45 0C 03 B1 01 02 83 45 0A 03")},
        {"jvc query tilt, init", [] { return Cat(tks576::BuildQuery(2, tks576::kTilt), tks576::BuildInit(2)); },
         Hex("B1 01 02 82 03 05 B1 01 02 81 1F")},
        // 10 up is beyond the camera's top end: the top end, never bytes with bit 7 set
        {"jvc up tilt 350", [] {
             // The normaliser needs variables it can write to. It turns tilt 350 into 0, the
             // nearer end of 0 to 180, and EncodeTilt then gives 00 00.
             int pan = 0, tilt = 350, zoom = 0;
             tks576::NormalizeSetPTZ(pan, tilt, zoom);
             return tks576::BuildSetValue(2, tks576::kTilt, tks576::EncodeTilt(tilt));
         },
         Hex("B1 01 02 84 43 05 00 00")},
        {"jvc focus 0", [] { return tks576::BuildSetValue(2, tks576::kFocus, tks576::EncodeFocus(0)); },
         Hex("B1 01 02 84 43 03 0B 00")},

        // Vicon S2000
        {"vicon select, query 0x25", [] { return Cat(vicon::BuildSelect(0x25), vicon::BuildQuery(0x25)); },
         Hex("82 55 82 05")},
        {"vicon position 180,0,100", [] { return ViconSetPTZ(180, 0, 100); }, Hex("00 00 00 00 17 2D 0B 21 30")},
        // 4 up: t = 94 × 2 = 188, not 236
        {"vicon up tilt 356", [] { return ViconSetPTZ(0, 356, 0); }, Hex("00 00 00 00 17 00 0B 60 00")},
        {"vicon tilt 200 to 90", [] { return ViconSetPTZ(0, 200, 0); }, Hex("00 00 00 00 17 00 00 00 00")},
        {"vicon pan right 100", [] {
             // SpeedValue(100) is sent as two 7-bit halves, 07 7F = 7 × 128 + 127 = 1023.
             vicon::Motion m;
             m.panCode = vicon::kPanRight;
             m.panSpeed = vicon::SpeedValue(100);
             return vicon::BuildMotion(m);
         },
         Hex("22 01 00 00 07 7F 00 00")},
        {"vicon pan left, tilt up 50, zoom out", [] {
             // Three axes share one frame. Speed 50 goes out as 03 7F = 511 in the tilt slot,
             // while the pan speed is not set and its slot stays 00 00.
             vicon::Motion m;
             m.panCode = vicon::kPanLeft;
             m.tiltCode = vicon::kTiltUp;
             m.tiltSpeed = vicon::SpeedValue(50);
             m.zoomCode = vicon::kZoomOut;
             return vicon::BuildMotion(m);
         },
         Hex("52 41 00 00 00 00 03 7F")},
        {"vicon init", [] { return vicon::BuildInit(); }, Hex("00 00 00 00 13 04 00 00")},

        // Selvik
        {"selvik query 3", [] { return selvik::BuildQuery(3); }, Hex("03 02 04 08 11")},
        {"selvik discovery", [] { return selvik::BuildDiscovery(); }, Hex("00 02 10 08 1A")},
        {"selvik maintenance", [] { return selvik::BuildMaintenance(); }, Hex("00 02 10 20 32")},
        {"selvik position 90,0,0", [] { return selvik::BuildPosition(1, 90, 0, 0); },
         Hex("01 0B 04 04 01 C0 3F FF FF 00 00 EC 10 0E")},
        {"selvik iris 50", [] { return selvik::BuildText(1, selvik::IrisText(50)); },
         Cat(Cat(Hex("01 09 01"), Ascii(":WFD9E7F")), Hex("21"))},
        {"selvik assign keeps identity order", [] { return selvik::BuildAssign(kIdentity, 2); },
         Hex("00 09 10 04 11 22 33 44 55 02 04 22")},
        {"selvik follow-up", [] { return selvik::BuildFollowUp(1); }, Hex("01 03 02 10 01 17")},
        {"selvik pan left 100, tilt up 50", [] {
             // Speed is scaled to one byte, 100 to FF and 50 to 7F. The last byte is the low byte
             // of the sum of those before it: 01 + 03 + 02 + 81 + FF = 186 hex, which leaves 86.
             return Cat(selvik::BuildPanMove(1, 0, 100), selvik::BuildTiltMove(1, 1, 50));
         },
         Hex("01 03 02 81 FF 86 01 03 02 02 7F 87")},
        {"selvik texts", [] {
             // These are bare texts, without the address, length and check byte that BuildText
             // puts round them. Zoom speed 0 yields a text of its own, ending in FE, instead of a
             // direction.
             return Ascii(selvik::AddressGivenText() + selvik::ZoomText(1, 10) + selvik::ZoomText(0, 10) +
                          selvik::ZoomText(0, 0));
         },
         Ascii(":WFF0E22:WFCBB99:WFCBB9B:WFCBBFE")},
        // 5 up is (90 + 5) × 255 / 360 = 67, not the 0..90 clamp's straight down (0)
        {"selvik up tilt 355", [] {
             const auto f = selvik::BuildPosition(1, 0, 355, 0);
             // The braces matter: they make a vector holding this one tilt byte, where parentheses
             // would make a vector of f[6] zero bytes.
             return Bytes{f[6]};
         },
         Hex("43")},
    };
    return cases;
}

// Frames are compared as hex text, so a mismatch prints both byte rows. EXPECT lets the loop go on
// to the remaining cases.
TEST(PtzMakesFrames, PinnedFrames)
{
    for (const auto& c : Frames()) {
        const Bytes got = c.build();
        EXPECT_EQ(Show(got), Show(c.want)) << c.name;
    }
}

// Check bytes of every built request hold for the make's rule.
TEST(PtzMakesFrames, RequestChecks)
{
    // The bytes, check byte included, must add up to a multiple of 256: 01 + A5 + 5A = 100 hex.
    // The position frame mixes odd values so that the rule is tried on more than zeros.
    for (const auto& f : {ad::BuildQuery(7), ad::BuildPanMove(7, 1, 30), AdSetPTZ(200, 123, 45, 77, 9)}) {
        unsigned sum = 0;
        for (BYTE b : f) {
            sum += b;
        }
        EXPECT_EQ(sum & 0xFF, 0u) << Show(f);
    }
    for (const auto& f : {mic1300::BuildQuery(0xAB), mic1300::BuildGoto(3, 1, 2, 3), mic1300::BuildSetup(9, 0)}) {
        // The two hex digits at offset 3 give the length of the whole frame, check byte included:
        // a query says "08" and is 8 bytes long.
        EXPECT_EQ(f.size(), static_cast<size_t>(mic1300::HexValue(f.data() + 3, 2))) << Show(f);
        // The check covers everything but the last byte. It is worked out with the make's own
        // Check, so this shows that the builders apply it; the pinned query ending in F8 fixes its
        // value.
        EXPECT_EQ(f.back(), mic1300::Check(f.data(), static_cast<int>(f.size()) - 1));
        // Bit 7 keeps the check byte apart from the ASCII digits and letters before it.
        EXPECT_TRUE(f.back() & 0x80);
    }
    for (const auto& f : {pg3ad::BuildQuery(9000), Pg3SetPTZ(9000, 359, 359, 1), pg3ad::BuildIris(9000, 33)}) {
        // The first byte is 0x80 plus the number of bytes that follow: a 7-byte query starts with
        // 86, the 17-byte position frame with 90.
        EXPECT_EQ(f[0], 0x80 + f.size() - 1) << Show(f);
        // Starts at 1 because bit 7 marks the first byte of a frame. Address 9000 and pan 359 need
        // several 7-bit groups, so a missing mask would show here.
        for (size_t i = 1; i < f.size(); ++i) {
            EXPECT_EQ(f[i] & 0x80, 0) << Show(f) << " byte " << i;
        }
    }
}

// Unlike FrameCase, got is a finished number: the conversions run while the array is being set up,
// before the first comparison.
struct ValueCase
{
    const char* name;
    int got;
    int want;
};

// Mostly encodes a value and decodes it again. Integer scaling may cost a unit, and the table pins
// that loss, as with ad pan 359 read back as 358. Raw values off a scale must land on its nearer
// end: ad tilt runs from 10250 to 34226, so 10249 reads as 339 and FFFF as 90.
TEST(PtzMakesFrames, ValueScales)
{
    const ValueCase cases[] = {
        // American Dynamics: signed zoom and tilt, read-backs kept in range
        {"ad zoom 60 back", ad::DecodeZoom(ad::EncodeZoom(60)), 60},
        {"ad zoom 100 back", ad::DecodeZoom(ad::EncodeZoom(100)), 100},
        {"ad zoom 0 back", ad::DecodeZoom(ad::EncodeZoom(0)), 0},
        {"ad zoom past the end", ad::DecodeZoom(0x8000), 100},
        {"ad tilt 0 back", ad::DecodeTilt(ad::EncodeTilt(0)), 0},
        {"ad tilt 350 back", ad::DecodeTilt(ad::EncodeTilt(350)), 350},
        {"ad tilt 90 back", ad::DecodeTilt(ad::EncodeTilt(90)), 90},
        {"ad raw tilt below the scale", ad::DecodeTilt(10249), 339},
        {"ad raw tilt far below the scale", ad::DecodeTilt(0), 339},
        {"ad raw tilt past straight down", ad::DecodeTilt(0xFFFF), 90},
        {"ad pan 359 back", ad::DecodePan(ad::EncodePan(359)), 358},
        {"ad raw pan full turn", ad::DecodePan(32767), 0},
        {"ad iris 100", ad::EncodeIris(100), 255},
        // MIC1-300: tilt read back in 0..359
        {"mic tilt 10 down back", mic1300::DecodeTilt(mic1300::EncodeTilt(10)), 10},
        {"mic tilt 0 back", mic1300::DecodeTilt(mic1300::EncodeTilt(0)), 0},
        {"mic tilt 350 back", mic1300::DecodeTilt(mic1300::EncodeTilt(350)), 351},
        {"mic pan 180 back", mic1300::DecodePan(mic1300::EncodePan(180)), 180},
        {"mic zoom 100 back", mic1300::DecodeZoom(mic1300::EncodeZoom(100)), 100},
        {"mic zoom digits FFF", mic1300::DecodeZoom(0xFFF), 100},
        {"mic pan digits 000", mic1300::DecodePan(0), 0},
        {"mic hex either case", mic1300::HexValue(reinterpret_cast<const BYTE*>("aBc"), 3), 0xABC},
        {"mic hex non-digit shifts", mic1300::HexValue(reinterpret_cast<const BYTE*>("1x2"), 3), 0x102},
        // Philips G3
        {"pg3 0 counts is pan 0", pg3ad::CountsToPan(0, pg3ad::PanScale::Counts128000), 0},
        {"pg3 pan 90 back", pg3ad::CountsToPan(pg3ad::PanToCounts(90, pg3ad::PanScale::Counts128000),
                                               pg3ad::PanScale::Counts128000), 90},
        {"pg3 pan 1 back", pg3ad::CountsToPan(pg3ad::PanToCounts(1, pg3ad::PanScale::Counts128000),
                                              pg3ad::PanScale::Counts128000), 1},
        {"pg3 pan 359 back on 102400", pg3ad::CountsToPan(pg3ad::PanToCounts(359, pg3ad::PanScale::Counts102400),
                                                          pg3ad::PanScale::Counts102400), 359},
        {"pg3 102400 scale", pg3ad::PanToCounts(0, pg3ad::PanScale::Counts102400), 102399},
        {"pg3 speeds", pg3ad::PanTiltSpeed(100) * 100 + pg3ad::ZoomSpeed(100), 1507},
        // JVC
        {"jvc pan 180 from 3200", tks576::DecodePan(3200), 180},
        {"jvc zoom below the scale", tks576::DecodeZoom(0), 0},
        {"jvc zoom above the scale", tks576::DecodeZoom(16383), 100},
        {"jvc tilt above the scale", tks576::DecodeTilt(16383), 180},
        {"jvc focus 0 back", tks576::DecodeFocus(tks576::EncodeFocus(0)), 0},
        {"jvc pan past a turn", tks576::DecodePan(6399), 0},
        // Selvik: zoom 51..53 % must not read back as -100
        {"selvik zoom 52 back", selvik::DecodeZoom(selvik::EncodeZoom(52)), 52},
        {"selvik zoom 51 back", selvik::DecodeZoom(selvik::EncodeZoom(51)), 51},
        {"selvik zoom 100 back", selvik::DecodeZoom(selvik::EncodeZoom(100)), 100},
        {"selvik zoom 0 back", selvik::DecodeZoom(selvik::EncodeZoom(0)), 0},
        {"selvik zoom wild", selvik::DecodeZoom(0x8000), 100},
        {"selvik tilt 355 back", selvik::DecodeTilt(selvik::EncodeTilt(355)), 356},
        {"selvik tilt 90 up back", selvik::DecodeTilt(selvik::EncodeTilt(270)), 272},
        {"selvik tilt 90 down back", selvik::DecodeTilt(selvik::EncodeTilt(90)), 90},
        {"selvik raw tilt just past 90 up", selvik::DecodeTilt(129), 270},
        {"selvik raw tilt 255", selvik::DecodeTilt(255), 270},
        {"selvik pan 0 back", selvik::DecodePan(selvik::EncodePan(0)), 0},
        {"selvik speed over 100", selvik::SpeedByte(300), 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.name;
    }
}

TEST(PtzMakesFrames, NormalizersKeepUpTilts)
{
    struct Case
    {
        const char* make;
        // The normalisers share this signature and change their arguments in place, which lets one
        // loop run them.
        void (*normalize)(int&, int&, int&);
        int pan, tilt, zoom;
        int wantPan, wantTilt, wantZoom;
    };
    // Pan wraps into 0 to 359 and zoom is held to 0 to 100. A tilt the camera can reach stays in 0
    // to 359, as 350 does, while an unreachable one goes to the nearer end, written as a negative
    // when that end is above level. Vicon turns at 222: it is 132 from 90 and 133 from 355, so it
    // gives 90, and 223 gives -5.
    const Case cases[] = {
        {"ad", ad::NormalizeSetPTZ, 370, 350, 150, 10, 350, 100},
        {"ad", ad::NormalizeSetPTZ, -10, 338, -5, 350, -21, 0},
        {"ad", ad::NormalizeSetPTZ, 0, 214, 5, 0, 90, 5},
        {"mic1300", mic1300::NormalizeSetPTZ, -90, -10, 101, 270, 350, 100},
        {"pg3ad", pg3ad::NormalizeSetPTZ, 720, 356, 50, 0, 356, 50},
        {"pg3ad", pg3ad::NormalizeSetPTZ, 0, 300, 50, 0, -5, 50},
        {"tks576", tks576::NormalizeSetPTZ, 400, 350, -1, 40, 0, 0},
        {"tks576", tks576::NormalizeSetPTZ, 0, 200, 50, 0, 180, 50},
        {"vicon", vicon::NormalizeSetPTZ, 0, 222, 0, 0, 90, 0},
        {"vicon", vicon::NormalizeSetPTZ, 0, 223, 0, 0, -5, 0},
    };
    for (const auto& c : cases) {
        // Works on copies, since the case is const and its original tilt is needed for the failure
        // text.
        int p = c.pan, t = c.tilt, z = c.zoom;
        c.normalize(p, t, z);
        EXPECT_EQ(p, c.wantPan) << c.make << " tilt " << c.tilt;
        EXPECT_EQ(t, c.wantTilt) << c.make << " tilt " << c.tilt;
        EXPECT_EQ(z, c.wantZoom) << c.make << " tilt " << c.tilt;
    }
    // Selvik has no normaliser: its position frame keeps the up tilt ("selvik up tilt 355").
    EXPECT_EQ(ptzmakes::Uncovered(cases, [](const Case& c) { return c.make; }, {"selvik"}), "")
        << "makes of kPtzMakes with no up tilt case here";
}

TEST(PtzMakesFrames, AnswerParsers)
{
    struct Case
    {
        const char* make;
        // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return. A
        // failed ASSERT thus ends one make's check, and the loop goes on to the next make.
        std::function<void()> check;
    };
    const Case cases[] = {
        // American Dynamics: a camera answer at tilt 350, zoom 60, pan 90.
        {"ad", [] {
             // The answer is built from raw scale values, as a camera would hold them, and is
             // decoded only after parsing.
             ad::Answer a;
             a.iris = 0x40;
             a.rawTilt = ad::EncodeTilt(350);
             a.rawZoom = ad::EncodeZoom(60);
             a.rawPan = ad::EncodePan(90);
             Bytes f = ad::BuildAnswer(5, a);
             ad::Answer back;
             ASSERT_TRUE(ad::ParseAnswer(f.data(), static_cast<int>(f.size()), 5, back));
             EXPECT_EQ(back.iris, 0x40);
             EXPECT_EQ(ad::DecodeTilt(back.rawTilt), 350);
             EXPECT_EQ(ad::DecodeZoom(back.rawZoom), 60);
             // Pan 90 comes back as 89, the unit lost in integer scaling.
             EXPECT_EQ(ad::DecodePan(back.rawPan), 89);
             // One byte short of the 13-byte answer, then the full answer checked against address
             // 6 instead of 5: both must be refused.
             EXPECT_FALSE(ad::ParseAnswer(f.data(), 12, 5, back));
             EXPECT_FALSE(ad::ParseAnswer(f.data(), 13, 6, back));
             // A single flipped bit spoils the byte sum, so the same length and address no longer
             // pass.
             f[7] ^= 1;
             EXPECT_FALSE(ad::ParseAnswer(f.data(), 13, 5, back));
         }},
        {"mic1300", [] {
             // Starts from -1, which no valid answer yields, so a parser that reports success
             // without writing its outputs is caught.
             int pan = -1, tilt = -1, zoom = -1;
             Bytes m = mic1300::BuildPositionAnswer(1, 180, 10, 100);
             EXPECT_TRUE(mic1300::IsAcceptedReply(m.data(), static_cast<int>(m.size())));
             ASSERT_TRUE(mic1300::ParsePosition(m.data(), static_cast<int>(m.size()), pan, tilt, zoom));
             EXPECT_EQ(pan, 180);
             EXPECT_EQ(tilt, 10);
             EXPECT_EQ(zoom, 100);
             // The answer is 20 bytes long; 19 leaves out the check byte.
             EXPECT_FALSE(mic1300::ParsePosition(m.data(), 19, pan, tilt, zoom));
             // A frame built by the normal frame builder, differing from a reply in its letters,
             // so the refusal rests on those and not on a bad length or check.
             const Bytes wrongLetter = mic1300::BuildFrame(1, 'Z', "", 'E');
             EXPECT_FALSE(mic1300::IsAcceptedReply(wrongLetter.data(), 8));
             // Our own request can be echoed on the line and must not be taken for the camera's
             // reply.
             const Bytes request = mic1300::BuildQuery(1);
             EXPECT_FALSE(mic1300::IsAcceptedReply(request.data(), 8));
         }},
        {"pg3ad", [] {
             pg3ad::Position p;
             // The builder takes pan in counts and tilt in degrees. The up tilt 356 has to come
             // back as 356, not as -4.
             Bytes g = pg3ad::BuildAnswer(1, pg3ad::PanToCounts(90, pg3ad::PanScale::Counts128000), 356, 0);
             ASSERT_TRUE(pg3ad::ParseAnswer(g.data(), static_cast<int>(g.size()), p));
             EXPECT_EQ(pg3ad::CountsToPan(p.panCounts, pg3ad::PanScale::Counts128000), 90);
             EXPECT_EQ(p.tilt, 356);
             EXPECT_EQ(p.zoom, 0);
             EXPECT_FALSE(pg3ad::ParseAnswer(g.data(), 13, p));
             // A complete frame with a correct length byte, but at 7 bytes too short to hold a
             // position.
             const Bytes shortFrame = pg3ad::BuildQuery(1);
             EXPECT_FALSE(pg3ad::ParseAnswer(shortFrame.data(), static_cast<int>(shortFrame.size()), p));
         }},
        {"tks576", [] {
             int v = -1;
             Bytes j = tks576::BuildAnswer(3200);
             // The value bytes are set by hand to 19 00, which is 25 × 128 = 3200, so the expected
             // result does not depend on how BuildAnswer packed them.
             j[4] = 0x19;
             j[5] = 0x00;
             ASSERT_TRUE(tks576::ParseAnswer(j.data(), static_cast<int>(j.size()), v));
             EXPECT_EQ(v, 3200);
             EXPECT_FALSE(tks576::ParseAnswer(j.data(), 30, v));
             // Answers come in more than one length: these 7 bytes are accepted although the
             // 30-byte cut above is not. The result 0 also shows that v is written again, as it
             // held 3200.
             const Bytes shortAnswer = Hex("A0 80 05 00 00 00 00");
             ASSERT_TRUE(tks576::ParseAnswer(shortAnswer.data(), 7, v));
             EXPECT_EQ(v, 0);
         }},
        {"vicon", [] {
             vicon::Position vp;
             Bytes w = vicon::BuildAnswer(180, 356, 100);
             ASSERT_TRUE(vicon::ParseAnswer(w.data(), static_cast<int>(w.size()), vp));
             EXPECT_EQ(vp.pan, 180);
             EXPECT_EQ(vp.tilt, 356);
             EXPECT_EQ(vp.zoom, 100);
             // A cut answer is refused even though the buffer behind the pointer still holds the
             // rest; the parser has to go by the length it is given.
             EXPECT_FALSE(vicon::ParseAnswer(w.data(), 10, vp));
         }},
        // Selvik: offsets are checked against n
        {"selvik", [] {
             selvik::Position sp;
             Bytes s = selvik::BuildPositionAnswer(2, 90, 0, 52);
             // The length passed is the frame's own second byte, which counts the bytes between
             // itself and the check byte, not the size of the whole frame.
             ASSERT_TRUE(selvik::ParsePosition(s.data(), s[1], sp));
             EXPECT_EQ(sp.pan, 90);
             // The tilt byte is coarse: level is 90 × 255 / 360 = 63.75, cut to 63 in the position
             // frame, and tilt 0 is read back as 2.
             EXPECT_EQ(sp.tilt, 2);
             EXPECT_EQ(sp.zoom, 52);
             EXPECT_FALSE(selvik::ParsePosition(s.data(), 5, sp));
             BYTE id[5] = {};
             Bytes d = selvik::BuildDiscoveryAnswer(kIdentity);
             ASSERT_TRUE(selvik::ParseIdentity(d.data(), d[1], id));
             EXPECT_EQ(Show(Bytes(id, id + 5)), "11 22 33 44 55 ");
             // A well-formed position answer must not pass as an identity, or its bytes would be
             // used as a camera's identity.
             EXPECT_FALSE(selvik::ParseIdentity(s.data(), s[1], id));
         }},
    };
    for (const Case& c : cases) {
        // The checks print no make name themselves; the trace adds it to any failure inside them.
        SCOPED_TRACE(c.make);
        c.check();
    }
    // The result must be empty, so a make listed in kPtzMakes without a case here fails the test.
    // No make is excused, as selvik is in the normaliser test.
    EXPECT_EQ(ptzmakes::Uncovered(cases, [](const Case& c) { return c.make; }), "")
        << "makes of kPtzMakes with no answer parser case here";
}

TEST(PtzMakesFrames, AmericanDynamicsScans)
{
    ad::Answer a;
    a.rawPan = 100;
    const Bytes answer = ad::BuildAnswer(1, a);
    // Bytes that do not start the header are skipped one at a time.
    const Bytes noisy = Cat(Hex("01 02 01 55 01"), answer);
    // The noise holds 01, the camera's address, three times, the last one right before the real
    // header. The scanner must reject each false start and still report the answer at offset 5.
    ad::Found f = ad::ScanAnswer(noisy.data(), static_cast<int>(noisy.size()), 1);
    EXPECT_EQ(f.kind, ad::Scan::Frame);
    EXPECT_EQ(f.offset, 5);
    // Seven of 13 bytes with a good header mean that more must be read, which differs from None,
    // where nothing usable is there.
    f = ad::ScanAnswer(answer.data(), 7, 1);
    EXPECT_EQ(f.kind, ad::Scan::Incomplete);
    Bytes bad = answer;
    // The length is full but the check byte is spoiled, so waiting for more bytes could not help
    // and the result is None.
    bad[12] ^= 0xFF;
    f = ad::ScanAnswer(bad.data(), 13, 1);
    EXPECT_EQ(f.kind, ad::Scan::None);

    const Bytes q = ad::BuildQuery(1);
    struct Case
    {
        const char* name;
        Bytes in;
        ad::Scan kind;
        int offset;
    };
    // An acknowledgement is the bare address byte, which also starts an echo of the query 01 A5
    // 5A. A lone 01 at the end is therefore MaybeAck, 01 A5 is Incomplete, and 01 before some
    // other byte is a Frame. With None the offset is the end of the input, 3 after an echo and 2
    // after noise.
    const Case cases[] = {
        {"plain ack", Hex("01"), ad::Scan::MaybeAck, 0},
        {"ack then noise", Hex("01 33"), ad::Scan::Frame, 0},
        {"echo only is no ack", q, ad::Scan::None, 3},
        {"echo then ack", Cat(q, Hex("01")), ad::Scan::MaybeAck, 3},
        {"half an echo", Hex("01 A5"), ad::Scan::Incomplete, 0},
        {"noise then ack", Hex("77 88 01 99"), ad::Scan::Frame, 2},
        {"noise only", Hex("77 88"), ad::Scan::None, 2},
    };
    for (const auto& c : cases) {
        // The request just sent is passed in so that its echo can be recognised and skipped.
        f = ad::ScanAck(c.in.data(), static_cast<int>(c.in.size()), 1, q.data(), static_cast<int>(q.size()));
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.offset, c.offset) << c.name;
    }
}

TEST(PtzMakesFrames, OtherScans)
{
    // MIC1-300: an echo of our request, then the answer
    const Bytes req = mic1300::BuildQuery(1);
    const Bytes ans = mic1300::BuildPositionAnswer(1, 0, 0, 0);
    // The second noise byte is 0A, the byte that starts a frame, directly before the real 0A. The
    // scanner must drop the false start and find the request at offset 2.
    const Bytes both = Cat(Cat(Hex("FF 0A"), req), ans);
    mic1300::Found m = mic1300::ScanFrame(both.data(), static_cast<int>(both.size()), 1, false);
    EXPECT_EQ(m.kind, mic1300::Scan::Request);
    EXPECT_EQ(m.offset, 2);
    // Skips the 2 noise bytes and the 8-byte request, so the scan begins at the answer.
    m = mic1300::ScanFrame(both.data() + 10, static_cast<int>(both.size()) - 10, 1, false);
    EXPECT_EQ(m.kind, mic1300::Scan::Reply);
    EXPECT_EQ(m.length, 20);
    m = mic1300::ScanFrame(ans.data(), static_cast<int>(ans.size()), 2, false);
    EXPECT_EQ(m.kind, mic1300::Scan::None);
    // The same answer from camera 1 is refused for address 2 but accepted with the last argument
    // true, which lifts the address match.
    m = mic1300::ScanFrame(ans.data(), static_cast<int>(ans.size()), 2, true);
    EXPECT_EQ(m.kind, mic1300::Scan::Reply);
    m = mic1300::ScanFrame(ans.data(), 12, 1, false);
    EXPECT_EQ(m.kind, mic1300::Scan::Incomplete);
    // The length digits say 04, less than the 8 bytes of the shortest frame. This must be None:
    // Incomplete would leave the caller waiting on a false start.
    const Bytes lengthTooSmall = Ascii("\n0104XXXXXX");
    m = mic1300::ScanFrame(lengthTooSmall.data(), static_cast<int>(lengthTooSmall.size()), 1, false);
    EXPECT_EQ(m.kind, mic1300::Scan::None);

    // Philips G3: answer names the camera low part first
    const Bytes g = pg3ad::BuildAnswer(200, 0, 0, 0);
    pg3ad::Found p = pg3ad::ScanFrame(g.data(), static_cast<int>(g.size()), 200, false);
    EXPECT_EQ(p.kind, pg3ad::Scan::Frame);
    p = pg3ad::ScanFrame(g.data(), static_cast<int>(g.size()), 201, false);
    EXPECT_EQ(p.kind, pg3ad::Scan::None);
    // Two of the noise bytes have bit 7 set, as the first byte of a frame does, so the scanner has
    // to try them and move on to offset 3.
    const Bytes gn = Cat(Hex("80 95 01"), g);
    p = pg3ad::ScanFrame(gn.data(), static_cast<int>(gn.size()), 200, false);
    EXPECT_EQ(p.kind, pg3ad::Scan::Frame);
    EXPECT_EQ(p.offset, 3);

    // JVC
    const Bytes j = Hex("B1 01 A0 84 00");
    tks576::Found t = tks576::ScanAck(j.data(), 5);
    EXPECT_EQ(t.kind, tks576::Scan::Frame);
    EXPECT_EQ(t.offset, 2);
    // The same five bytes are a finished acknowledgement to ScanAck but the start of a longer
    // answer to ScanAnswer, so the caller must choose the scanner by what it is waiting for.
    t = tks576::ScanAnswer(j.data(), 5);
    EXPECT_EQ(t.kind, tks576::Scan::Incomplete);
    // A header of A0 85 is refused at once, where A0 84 above was worth waiting for.
    const Bytes tooLong = Hex("A0 85 00 00");
    t = tks576::ScanAnswer(tooLong.data(), 4);
    EXPECT_EQ(t.kind, tks576::Scan::None);

    // Selvik
    const Bytes s = Cat(Hex("07 30 00 99"), selvik::BuildQuery(3));
    // The four noise bytes are passed over and the query for address 3 is found behind them; the
    // same bytes scanned for address 55 hex give None.
    selvik::Found f = selvik::ScanFrame(s.data(), static_cast<int>(s.size()), 3, false);
    EXPECT_EQ(f.kind, selvik::Scan::Frame);
    EXPECT_EQ(f.offset, 4);
    f = selvik::ScanFrame(s.data(), static_cast<int>(s.size()), 0x55, false);
    EXPECT_EQ(f.kind, selvik::Scan::None);
}

} // namespace
