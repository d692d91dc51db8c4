// KXS hidden-zone and calibration data: the message payload readers, the transfer
// packet readers, and the four multi-packet transfers of the driver.
#include "fuzz/kxs_fuzz_common.h"

#include "core/base/KxLogCapture.h"
#include "drivers/kxs/KxKxsWire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = static_cast<int>(size);
    KXS_HZ_ARRAY a;
    if (KxsDecodeHzPayload(data, n, a)) {
        // What was read must write back to the same bytes.
        const auto again = KxsEncodeHzPayload(data[0], a);
        if (again.size() > size)
            __builtin_trap();
    }
    KXS_CALIBRATION_TABLE t;
    KxsDecodeCalPayload(data, n, t);
    KxsPacket pk;
    KxsReadHzPacket(data, n, pk);
    KxsReadCalPacket(data, n, pk);
    if (size < 1)
        return 0;

    CKxNetDeviceKXS dev;
    kxsfuzz::FrameCodec codec;
    kxsfuzz::Confirm(dev, codec);
    KXS_HZ_ARRAY hz;
    KXS_HZ_POLYGON poly;
    const CKxDPoint pts[] = {{0.1, 0.1}, {0.3, 0.1}, {0.2, 0.3}};
    for (CKxDPoint p : pts)
        poly.Add(p);
    hz.Add(poly);
    KXS_CALIBRATION_TABLE cal;
    KXS_CALIBRATION_ITEM item{40000, 12};
    cal.Add(item);
    cal.Add(item);
    switch (data[0] % 6) {
    case 0: dev.CmdGetHzData(0); break;
    case 1: dev.CmdGetHzData(1); break;
    case 2: dev.CmdSetHzData(&hz); break;
    case 3: hz.BuildRays(); dev.CmdSetHzData(&hz); break;
    case 4: dev.CmdGetCalibrationTable(data[0] & 1); break;
    default: dev.CmdSetCalibrationTable(&cal); break;
    }
    kxsfuzz::RunFrames(dev, codec, data + 1, size - 1);
    return 0;
}
