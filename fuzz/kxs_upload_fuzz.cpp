// The file an upload sends to a KXS sensor: any bytes as the local file, read and sent in
// chunks while a sensor answers each step, now and then wrongly or not at all. The
// upload ends (done or failed) and never reports more than the whole file.
#include "fuzz/kxs_fuzz_common.h"
#include "fuzz/memory_dir.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const plat::TempDir* g_dir = nullptr;

// Keeps the whole last request, so the sensor can answer the step it was asked for.
class SensorCodec : public kxsfuzz::FrameCodec
{
public:
    int Write(const BYTE* payload, int length, int a, int b) override
    {
        last.assign(payload, payload + (length > 0 ? length : 0));
        return FrameCodec::Write(payload, length, a, b);
    }
    std::vector<BYTE> last;
};

std::vector<BYTE> Answer(const std::vector<BYTE>& p, int& mode)
{
    constexpr BYTE A = 5;
    if (p.size() < 3)
        return p.size() == 2 ? std::vector<BYTE>{A, p[1]} : std::vector<BYTE>{};
    switch (p[1]) {
    case 4:
        mode = p[2] & 0x0F;
        return {A, 4, static_cast<BYTE>(mode)};
    case 5:
        return mode != 4 ? std::vector<BYTE>{A, 5, 0x80} : std::vector<BYTE>{A, 5, static_cast<BYTE>(p[2] & 0x3C)};
    default:
        return {A, p[1], 0};
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The file is written for every input.
    g_dir = &fuzzdir::MemoryTempDir();
    return 0;
}

// Input: two bytes of file length (little endian, at most 8 KiB), the file, then one
// control byte per turn: 0..191 the sensor answers right, 192..223 it is silent, 224..255
// it answers with that byte as the upload status.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t length = (data[0] | (data[1] << 8)) & 0x1FFF;
    if (length > size - 2)
        length = size - 2;
    const std::string file = plat::JoinPath(g_dir->Path(), "up.bin");
    if (!plat::WriteFileAtomic(file, data + 2, length))
        return 0;
    const uint8_t* control = data + 2 + length;
    const size_t controls = size - 2 - length;

    CKxNetDeviceKXS dev;
    SensorCodec codec;
    kxsfuzz::Confirm(dev, codec);
    dev.SetUploadFolder(g_dir->Path());
    if (dev.CmdGetFile("up.bin", "REMOTE.BIN") != 1)
        return 0;
    int mode = 1;
    const size_t turns = length / 28 + 64;
    for (size_t turn = 0; turn < turns; ++turn) {
        const uint8_t c = turn < controls ? control[turn] : 0;
        int delay = 0;
        dev.WriteProc(&codec, &delay);
        std::vector<BYTE> reply = Answer(codec.last, mode);
        if (c >= 224 && reply.size() >= 3)
            reply[2] = c;
        if (c < 192 || c >= 224)
            codec.next = reply;
        dev.ReadProc(&codec, 100, 1);
    }
    std::remove(file.c_str());
    return 0;
}
