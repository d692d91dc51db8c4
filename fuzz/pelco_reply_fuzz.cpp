// Pelco-D reply reading: the codec over a scripted connection, then the driver's
// state machine on whatever the codec accepts, and the PELCO.INI scan.
#include "drivers/ptz/pelco/KxNetDevicePTZPelco.h"
#include "tests/kit/FakeConnection.h"

#include "core/base/KxLogCapture.h"

#include <cstddef>
#include <cstdint>

namespace {

class Sink : public CKxNetObject
{
};

} // namespace

// No log channel: the drivers log every reply they refuse.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kit::ScopedFakeClock* fake = new kit::ScopedFakeClock();
    if (size == 0) return 0;

    // The first byte picks the step the reply is read in; the rest arrives in pieces.
    kit::FakeConnection conn(fake->Clock());
    CKxProtocolPelco codec;
    codec.Attach(&conn);
    Sink parent;
    CKxNetDevicePTZPelco dev("/nonexistent-ovra-dir/PELCO.INI");
    dev.SetAddress(data[0] & 0x03);
    parent.LinkChild(&dev);
    CKxNetMessagePTZ m;
    switch (data[0] >> 6) {
    case 0: m.BuildCmdGetPTZ(); break;
    case 1: m.BuildCmdSetPTZ(static_cast<int8_t>(data[0]) * 7, data[0], data[0] >> 1); break;
    case 2: m.BuildCmdMovePan(data[0] & 1, data[0] & 0x3F); break;
    default: m.BuildCmdMoveZoom(data[0] & 1, 50); break;
    }
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    dev.PushMessage(m);
    conn.FeedChunked(kit::Bytes(data + 1, data + size), 1 + (data[0] & 7), 3);
    for (int i = 0; i < 12; ++i) dev.DeviceProc(nullptr, &codec);
    CKxNetMessagePTZ out;
    while (parent.PopMessage(out)) {
    }

    PelcoSettings s;
    PelcoIniReadText(reinterpret_cast<const char*>(data), size, s);
    return 0;
}
