// Alarm-image encoding: our JPEG holder against the library called directly on the same frame.
#include "core/base/KxLogCapture.h"
#include "core/gui/KxImageJPEG.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <vector>

namespace {

struct Frame
{
    BITMAPINFOHEADER h{};
    std::vector<BYTE> bits;
    Frame()
    {
        h.biSize = 40;
        h.biWidth = 640;
        h.biHeight = 480;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = BI_RGB;
        // A row takes 640 * 3 = 1920 bytes, already a multiple of 4, so the bitmap needs no row
        // padding and the pixel address below can be computed without a stride.
        h.biSizeImage = 640 * 3 * 480;
        bits.resize(h.biSizeImage);
        // A camera-like scene: gradients with some texture.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
            {
                BYTE* p = bits.data() + (y * 640 + x) * 3;
                // Blue, green, red, the order TJPF_BGR names; the largest values are 220, 242 and
                // 223, so no cast wraps.
                p[0] = static_cast<BYTE>(x / 3 + ((x * y) & 7));
                p[1] = static_cast<BYTE>(y / 2 + ((x ^ y) & 3));
                p[2] = static_cast<BYTE>((x + y) / 5);
            }
    }
};

const Frame& TheFrame()
{
    // Built on the first call, which both benchmarks make before their timed loop.
    static Frame f;
    return f;
}

void BM_JpegCreate(benchmark::State& state)
{
    CKxLogCapture::Silence(); // else the first log call writes an ini beside the program
    const Frame& f = TheFrame();
    CKxImageJPEG jpeg;
    for (auto _ : state)
    {
        BOOL ok = jpeg.Create(&f.h, f.bits.data(), 66);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = jpeg.m_nLength;
}
BENCHMARK(BM_JpegCreate);

void BM_TurboJpegDirect(benchmark::State& state)
{
    const Frame& f = TheFrame();
    tjhandle h = tjInitCompress();
    // The worst-case size for this format, needed because TJFLAG_NOREALLOC forbids the library to
    // grow the buffer.
    unsigned long cap = tjBufSize(640, 480, TJSAMP_420);
    unsigned char* buf = tjAlloc(static_cast<int>(cap));
    unsigned long size = 0;
    for (auto _ : state)
    {
        // The call overwrites size with the JPEG's length, so the capacity is put back before each
        // pass.
        size = cap;
        int r = tjCompress2(h, f.bits.data(), 640, 640 * 3, 480, TJPF_BGR, &buf, &size, TJSAMP_420, 66,
                            TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(size);
    tjFree(buf);
    tjDestroy(h);
}
BENCHMARK(BM_TurboJpegDirect);

} // namespace
