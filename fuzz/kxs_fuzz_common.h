// Shared harness of the KXS fuzz targets: a driver turn loop that answers each written
// request with the next frame of the input.
#pragma once

#include "drivers/kxs/KxNetDeviceKXS.h"

#include <cstdint>
#include <vector>

namespace kxsfuzz {

// Hands out the frames it is given; remembers the command byte of the last request.
class FrameCodec : public CKxProtocol
{
public:
    int Write(const BYTE* payload, int length, int, int) override
    {
        if (length > 60)
            return 0;
        lastCommand = length > 1 ? payload[1] : -1;
        return 1;
    }
    int Read(BYTE** payload, int* length, int, int) override
    {
        if (next.empty())
            return 0;
        buffer = next;
        next.clear();
        *payload = buffer.data();
        *length = static_cast<int>(buffer.size());
        return 1;
    }
    std::vector<BYTE> next;
    std::vector<BYTE> buffer;
    int lastCommand = -1;
};

// Input: frames of [control][length][bytes]; control bit 0 puts the device's address
// in byte 0, bit 1 puts the last request's command in byte 1, so the fuzzer reaches
// the reply handlers quickly. At most 400 turns.
inline void RunFrames(CKxNetDeviceKXS& dev, FrameCodec& codec, const uint8_t* data, size_t size)
{
    size_t pos = 0;
    for (int turn = 0; turn < 400 && pos + 2 <= size; ++turn) {
        const int control = data[pos];
        size_t n = data[pos + 1] % 62;
        pos += 2;
        if (n > size - pos)
            n = size - pos;
        std::vector<BYTE> frame(data + pos, data + pos + n);
        pos += n;
        int delay = 0;
        dev.WriteProc(&codec, &delay);
        if (frame.size() >= 1 && (control & 1))
            frame[0] = 5;
        if (frame.size() >= 2 && (control & 2) && codec.lastCommand >= 0)
            frame[1] = static_cast<BYTE>(codec.lastCommand);
        if (!(control & 4))
            codec.next = frame; // bit 2 set: no answer this turn
        dev.ReadProc(&codec, 100, 1);
    }
}

// A device past its first mode switch.
inline void Confirm(CKxNetDeviceKXS& dev, FrameCodec& codec)
{
    dev.SetBusAddress(5);
    int delay = 0;
    dev.WriteProc(&codec, &delay);
    codec.next = {5, 4, 1};
    dev.ReadProc(&codec, 100, 1);
}

} // namespace kxsfuzz
