// KXS replies: the two target streams, and every reply handler of the driver after
// a request chosen by the first input byte.
#include "fuzz/kxs_fuzz_common.h"

#include "core/base/KxLogCapture.h"
#include "drivers/kxs/KxKxsWire.h"

// Runs the two stream decoders on the whole input, then drives a fresh device through one command
// and a series of replies. The first byte selects the command and the rest becomes reply frames.
// The device must be confirmed before the command is issued, and the frames are run last so that
// replies meet a pending request. Log output is silenced once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<KxsStreamItem> items;
    // Both decoders share one items vector, so the second starts with whatever the first left
    // there.
    KxsDecodeState(data, static_cast<int>(size), items);
    KxsDecodeState2(data, static_cast<int>(size), items);
    if (size < 1)
        return 0;

    CKxNetDeviceKXS dev;
    kxsfuzz::FrameCodec codec;
    kxsfuzz::Confirm(dev, codec);
    static const BYTE serial[] = {'S', 'N'};
    KXS_PARAMETERS params = {};
    KXS_WIDTH_TABLE width = {};
    width.bCount = 3;
    KXS_BYTE_TABLE table = {2, {1, 2}};
    DOPLER_MASK mask;
    mask.count = 2;
    // The remainder picks the request: 50 % 24 = 2 sends CmdFullBorder, and 23 falls to the
    // default.
    switch (data[0] % 24) {
    case 0: break; // idle polls only
    case 1: dev.CmdBorder(); break;
    case 2: dev.CmdFullBorder(); break;
    case 3: dev.CmdGetFile("no-such-file.bin", "REMOTE"); break;
    case 4: dev.CmdGetParameters(1); break;
    case 5: dev.CmdSetParameters(&params); break;
    case 6: dev.CmdGetSerialNumber(0); break;
    case 7: dev.CmdSetSerialNumber(1, serial, 2); break;
    case 8: dev.CmdSetAddress(0, serial, 2); break;
    case 9: dev.CmdGetSoftwareVersion(); break;
    case 10: dev.CmdSetCommBaudrate(19200); break;
    case 11: dev.CmdSetWidthTable(&width); break;
    case 12: dev.CmdSetZoomTable(&table); break;
    case 13: dev.CmdGetTiltTable(); break;
    case 14: dev.CmdGetPTZ(); break;
    case 15: dev.CmdSetPTZ(1, -2, 3); break;
    case 16: dev.CmdSetDoplerMask(mask); break;
    case 17: dev.CmdGetDopler(); break;
    case 18: dev.CmdGetCameraParameters(); break;
    case 19: dev.CmdGetRelayParameters(); break;
    case 20: dev.CmdGetLRFDisable(); break;
    case 21: dev.CmdGetVoltageParameters(); break;
    case 22: dev.CmdReset(); break;
    default: dev.CmdSendBoardData(1); break;
    }
    kxsfuzz::RunFrames(dev, codec, data + 1, size - 1);
    return 0;
}
