// Reply reading of the PTZ makes of kMakes below: every make's scanners and answer
// parsers on raw bytes, then one make's codec over a scripted connection with its
// driver's state machine on what the codec accepts.
#include "core/base/KxLogCapture.h"
#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/ad/KxNetDevicePTZAmericanDynamics.h"
#include "drivers/ptz/jvc/JvcTks576.h"
#include "drivers/ptz/jvc/KxNetDevicePTZTKS576.h"
#include "drivers/ptz/makes_tests/tests/PtzMakesCover.h"
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"
#include "drivers/ptz/mic/Mic1300.h"
#include "drivers/ptz/philips/KxNetDevicePTZPG3AD.h"
#include "drivers/ptz/philips/PhilipsG3.h"
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"
#include "drivers/ptz/selvik/SelvikFrames.h"
#include "drivers/ptz/vicon/KxNetDevicePTZVicon.h"
#include "drivers/ptz/vicon/ViconS2000.h"
#include "tests/kit/FakeConnection.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

namespace {

// Runs every make's scan function over the input in one piece, then hands the same bytes to a
// scripted connection for one make chosen by byte 0. For that make, Drive links a device under a
// Sink, queues one command built from the control bytes and steps the device with a codec attached
// to the connection. kMakes ties a make's scan and drive functions together. No parsed value is
// checked; a run only has to finish without a crash.
class Sink : public CKxNetObject
{
};

// Every frame a make's scanners cut from the bytes goes through its parser.
void ScanAD(const BYTE* d, int n, BYTE address)
{
    // f.offset counts from d + at, not from d, so offset and length are both added to move past a
    // frame: at 4, offset 2 and length 7 give 13. Any result but Frame ends the walk.
    for (int at = 0; at < n;) {
        const ad::Found f = ad::ScanAnswer(d + at, n - at, address);
        if (f.kind != ad::Scan::Frame) break;
        ad::Answer a;
        if (ad::ParseAnswer(d + at + f.offset, f.length, address, a)) {
            (void)ad::DecodeTilt(a.rawTilt);
            (void)ad::DecodeZoom(a.rawZoom);
        }
        at += f.offset + f.length;
    }
    // A three-byte query for the same address, passed to ScanAck as what was written. This scan
    // starts again from d, whatever the walk above consumed.
    const BYTE written[3] = {address, ad::kQuery, 0};
    (void)ad::ScanAck(d, n, address, written, 3);
}

void ScanMic(const BYTE* d, int n, BYTE address)
{
    for (int at = 0; at < n;) {
        const mic1300::Found f = mic1300::ScanFrame(d + at, n - at, address, (address & 1) != 0);
        // A request does not end the walk either; IsAcceptedReply then decides which frames are
        // parsed.
        if (f.kind != mic1300::Scan::Reply && f.kind != mic1300::Scan::Request) break;
        int p = 0, t = 0, z = 0;
        if (mic1300::IsAcceptedReply(d + at + f.offset, f.length)) {
            mic1300::ParsePosition(d + at + f.offset, f.length, p, t, z);
        }
        at += f.offset + f.length;
    }
}

void ScanPG3(const BYTE* d, int n, BYTE address)
{
    for (int at = 0; at < n;) {
        const pg3ad::Found f = pg3ad::ScanFrame(d + at, n - at, address, (address & 2) != 0);
        if (f.kind != pg3ad::Scan::Frame) break;
        pg3ad::Position p;
        pg3ad::ParseAnswer(d + at + f.offset, f.length, p);
        at += f.offset + f.length;
    }
}

void ScanJvc(const BYTE* d, int n, BYTE)
{
    for (int at = 0; at < n;) {
        const tks576::Found f = tks576::ScanAnswer(d + at, n - at);
        if (f.kind != tks576::Scan::Frame) break;
        int v = 0;
        if (tks576::ParseAnswer(d + at + f.offset, f.length, v)) {
            (void)tks576::DecodeFocus(v);
        }
        at += f.offset + f.length;
    }
}

void ScanVicon(const BYTE* d, int n, BYTE)
{
    // No scanner is called: one answer of fixed length is parsed from the start. Shorter input is
    // skipped, since the parser is told it has kQueryReply bytes.
    if (n >= vicon::kQueryReply) {
        vicon::Position p;
        vicon::ParseAnswer(d, vicon::kQueryReply, p);
    }
}

void ScanSelvik(const BYTE* d, int n, BYTE address)
{
    for (int at = 0; at < n;) {
        const selvik::Found f = selvik::ScanFrame(d + at, n - at, address, (address & 4) != 0);
        if (f.kind != selvik::Scan::Frame) break;
        selvik::Position p;
        BYTE id[selvik::kIdentityLength];
        // Both parsers run on every frame and take its second byte where the other makes' parsers
        // take f.length.
        selvik::ParsePosition(d + at + f.offset, d[at + f.offset + 1], p);
        selvik::ParseIdentity(d + at + f.offset, d[at + f.offset + 1], id);
        at += f.offset + f.length;
    }
}

template <class TDev, class TCodec>
void Drive(kit::FakeConnection& conn, int command, BYTE arg, int address)
{
    TCodec codec;
    codec.Attach(&conn);
    Sink parent;
    TDev dev;
    dev.SetAddress(address);
    parent.LinkChild(&dev);
    CKxNetMessagePTZ m;
    switch (command) {
    case 0: m.BuildCmdGetPTZ(); break;
    // The signed cast gives the first value both signs: arg 200 becomes -56 and then -392, while
    // the other two are 200 and 100.
    case 1: m.BuildCmdSetPTZ(static_cast<int8_t>(arg) * 7, arg, arg >> 1); break;
    case 2: m.BuildCmdMovePan(arg & 1, arg & 0x7F); break;
    case 3: m.BuildCmdSetIris(arg); break;
    case 4: m.Build(13, &arg, 1, 1); break;
    case 5: m.Build(14, nullptr, 0, 1); break;
    case 6: {
        const BYTE a[6] = {arg, 1, 2, 3, 4, 5};
        m.Build(16, a, 6, 1);
        break;
    }
    default: m.BuildCmdSetFocus(arg); break;
    }
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    // A fixed number of steps ends the run even if the driver is still waiting for an answer.
    for (int i = 0; i < 16; ++i) {
        dev.DeviceProc(nullptr, &codec);
    }
    CKxNetMessagePTZ out;
    while (parent.PopMessage(out)) {
    }
    parent.UnlinkChild(nullptr);
    codec.Detach();
}

struct FuzzMake
{
    const char* simMode; // its rows of kPtzMakes
    void (*scan)(const BYTE* d, int n, BYTE address);
    void (*drive)(kit::FakeConnection& conn, int command, BYTE arg, int address);
};

// Byte 0's low four bits pick the make, so a seed keeps its make as makes are added.
constexpr FuzzMake kMakes[] = {
    {"ad", ScanAD, Drive<CKxNetDevicePTZAmericanDynamics, CKxProtocolAD>},
    {"mic1300", ScanMic, Drive<CKxNetDeviceMic1300PTZ, CKxProtocolMic1300>},
    {"pg3ad", ScanPG3,
     [](kit::FakeConnection& conn, int command, BYTE arg, int address) {
         // ScanPG3 gets the address as the plain byte; the device gets it spread over 1 to 16321,
         // so byte 2 at 4 gives 257, past eight bits.
         Drive<CKxNetDevicePTZPG3AD, CKxProtocolPG3AD>(conn, command, arg, address * 64 + 1); // 16 bits wide
     }},
    {"tks576", ScanJvc, Drive<CKxNetDevicePTZTKS576, CKxProtocolTKS576>},
    {"vicon", ScanVicon, Drive<CKxNetDevicePTZVicon, CKxProtocolVicon>},
    {"selvik", ScanSelvik, Drive<CKxNetDeviceSelvikPTZ, CKxProtocolSelvik>},
};
static_assert(ptzmakes::HasEveryMake(kMakes, [](const FuzzMake& m) { return m.simMode; }),
              "kMakes lacks a make of kPtzMakes (one not tested elsewhere, ptzmakes::kTestedElsewhere)");
static_assert(std::size(kMakes) <= 16, "byte 0 picks the make with four bits");

} // namespace

// No log channel: the drivers log what they refuse.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kit::ScopedFakeClock* fake = new kit::ScopedFakeClock();
    if (size < 3) return 0;
    const BYTE* d = data + 3;
    const int n = static_cast<int>(size - 3);
    for (const FuzzMake& m : kMakes) {
        m.scan(d, n, data[2]);
    }

    // Byte 0: make (bits 0 to 3) and command (bits 4 to 6); byte 1: how the bytes arrive;
    // byte 2: the address.
    kit::FakeConnection conn(fake->Clock());
    // Byte 1 gives chunks of 1 to 16 bytes and a last argument of 0 to 15. It is also the
    // command's arg below, so changing it alters both.
    conn.FeedChunked(kit::Bytes(d, d + n), 1 + (data[1] & 15), data[1] >> 4);
    const int command = (data[0] >> 4) & 7;
    // With six rows, values 0 to 5 pick directly and 6 to 15 wrap, 15 to row 3. Rows are picked by
    // position, so a new one belongs at the end.
    kMakes[(data[0] & 15) % std::size(kMakes)].drive(conn, command, data[1], data[2]);
    return 0;
}
