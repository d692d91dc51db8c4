// Rabbit controller replies: the input is a run of frames, each a length byte and that
// many bytes (the first marked valid or not), fed to one device, with a request built
// after each so the parsed state reaches the builder too.
#include "core/base/KxLogCapture.h"
#include "devices/adapters/DeviceRabbit.h"

#include <cstdint>
#include <vector>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    if (size > 4096)
        return 0;
    static CDeviceRabbit device;
    size_t at = 0;
    while (at < size) {
        const int flags = data[at++];
        const size_t n = static_cast<size_t>(flags & 0x0F);
        const size_t take = n < size - at ? n : size - at;
        // The frame in a buffer of its own size, so a read past it is caught.
        std::vector<BYTE> frame(data + at, data + at + take);
        at += take;
        if (flags & 0x10)
            frame.insert(frame.begin(), 0x80); // most frames start right
        device.ParseReply(frame.empty() ? nullptr : frame.data(), static_cast<int>(frame.size()), (flags & 0x20) ? 0 : 1);
        BYTE out[CDeviceRabbit::kMaxFrame];
        int length = 0, kind = 0;
        device.BuildRequest(out, &length, &kind);
        if (length < 2 || length > CDeviceRabbit::kMaxFrame || out[0] != 0x80)
            __builtin_trap();
        for (int i = 1; i < length; ++i)
            if (out[i] & 0x80)
                __builtin_trap(); // every byte but the start is 7-bit
    }
    return 0;
}
