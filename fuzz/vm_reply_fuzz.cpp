// Video-matrix replies on arbitrary bytes: the script engine takes each chunk as the
// answer to its current step; routes reported stay inside the matrix.
#include "core/base/KxLogCapture.h"
#include "devices/SocketVM.h"

#include <cstddef>
#include <cstdint>

KX_BUILD_STAMP();

namespace {

class CheckingOwner : public IDeviceVMOwner
{
public:
    void OnSwitched(int input, int output) override
    {
        if (input < -1 || input >= CDeviceVMs::kInputs || output < 0 || output >= CDeviceVMs::kOutputs)
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    if (size < 2)
        return 0;
    CheckingOwner owner;
    CDeviceVMs m;
    m.SetAddress(static_cast<uint16_t>(data[0] % 3));
    m.SetOwner(&owner);
    m.SetRoute(data[1] % 9 - 1, data[1] % 4);
    size_t at = 2;
    for (int turn = 0; turn < 64 && at < size; ++turn) {
        BYTE frame[vm::kFrameSize];
        int delay = 0, kind = 0;
        if (!m.BuildRequest(frame, &delay, &kind)) {
            m.CmdGetRoutes();
            continue;
        }
        if (kind != CDeviceVMs::REQUEST_FRAME)
            continue;
        if (!vm::ReadReply(frame, vm::kFrameSize, m.GetAddress(), nullptr, nullptr))
            __builtin_trap(); // our own requests always read back
        const size_t n = std::min<size_t>(size - at, data[at] % 14u);
        ++at;
        m.ParseReply(data + at, static_cast<int>(std::min(n, size - at)));
        BYTE cmd, body[4];
        vm::ReadReply(data + at, static_cast<int>(std::min(n, size - at)), m.GetAddress(), &cmd, body);
        at += std::min(n, size - at);
    }
    return 0;
}
