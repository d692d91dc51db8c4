// Host-link reader on arbitrary bytes, delivered in chunks by a scripted connection.
#include "drivers/ccc/KxProtocolCCC.h"
#include "tests/kit/FakeConnection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static kit::ScopedFakeClock* fake = new kit::ScopedFakeClock(); // never undone: the clock outlives exit
    kit::FakeConnection line(fake->Clock());
    line.FeedChunked(kit::Bytes(data + 1, data + size), 1 + (data[0] & 0x07), data[0] >> 4);
    CKxProtocolCCC ccc;
    ccc.Attach(&line);
    for (int i = 0; i < 256 && line.PendingInput() > 0; ++i) {
        BYTE* p = nullptr;
        int n = 0;
        if (ccc.Read(&p, &n, 1000, 0)) {
            if (n != 2 || !p || !CKxProtocolCCC::IsRequest(p[0], p[1]))
                __builtin_trap();
            const BYTE reply[2] = {p[0], static_cast<BYTE>(0x40 | (p[1] & 1))};
            ccc.Write(reply, 2, 1000, 0);
        }
    }
    return 0;
}
