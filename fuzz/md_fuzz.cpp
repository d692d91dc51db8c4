// Multi-drop reader on arbitrary bytes, delivered in chunks by a scripted connection.
#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/FakeConnection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static kit::ScopedFakeClock* fake = new kit::ScopedFakeClock(); // never undone: the clock outlives exit
    kit::FakeConnection line(fake->Clock());
    const size_t chunk = 1 + (data[0] & 0x0F);
    const int flag = data[1] & 1;
    line.SetEcho((data[1] & 2) != 0);
    line.FeedChunked(kit::Bytes(data + 2, data + size), chunk, data[1] >> 4);
    CKxProtocolMD md;
    md.Attach(&line);
    for (int i = 0; i < 64 && (line.PendingInput() > 0 || md.GetBuffered() > 0); ++i) {
        BYTE* p = nullptr;
        int n = 0;
        if (md.Read(&p, &n, 20, flag)) {
            if (n < 0 || n > KX_MD_MAX_PAYLOAD || !p)
                __builtin_trap();
            volatile BYTE sink = 0;
            for (int k = 0; k < n; ++k)
                sink = sink + p[k];
            if (n > 0 && (i & 3) == 0)
                md.Write(p, n, 20, !flag); // answer: exercises the buffer reset
        }
    }
    return 0;
}
