// Bitmap files of arbitrary bytes: load, draw, copy out and encode small ones.
#include "core/base/KxLogCapture.h"
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxImageJPEG.h"

#include <QPainter>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

// Odd first byte: the headers are made from the next bytes so that the fuzzer reaches
// the pixel paths; even: the bytes are the whole file.
std::vector<uint8_t> Synthesize(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> f(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    if (size < 6)
        return {};
    static const int depths[] = {1, 4, 8, 16, 24, 32, 0, 12};
    const int bpp = depths[data[0] & 7];
    const uint32_t table = bpp && bpp <= 8 ? 4u << bpp : 0u;
    f[0] = 'B';
    f[1] = 'M';
    put32(10, static_cast<uint32_t>(54 + table + (data[1] & 3)));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(static_cast<int8_t>(data[2])));
    put32(22, static_cast<uint32_t>(static_cast<int8_t>(data[3])));
    f[26] = 1;
    f[28] = static_cast<uint8_t>(bpp);
    f[30] = static_cast<uint8_t>(data[4] & 1 ? 0 : data[4] >> 5);
    f[46] = data[5];
    f.insert(f.end(), data + 6, data + size);
    put32(2, static_cast<uint32_t>(f.size()));
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> made;
    if (data[0] & 1)
    {
        made = Synthesize(data + 1, size - 1);
        data = made.data();
        size = made.size();
    }
    else
    {
        ++data;
        --size;
    }
    CKxImageDIB dib;
    if (!dib.LoadFromMemory(data, size))
        return 0;
    if (dib.GetSize() > 54 + 4 * 256 + static_cast<size_t>(dib.m_pInfo->biSizeImage))
        __builtin_trap();
    const int w = dib.m_pInfo->biWidth;
    const int h = dib.m_pInfo->biHeight < 0 ? -dib.m_pInfo->biHeight : dib.m_pInfo->biHeight;
    if (static_cast<long long>(w) * h > 1 << 20)
        return 0; // a large picture of few bytes (1-bit rows): loading was the point
    QImage canvas(32, 32, QImage::Format_RGB32);
    {
        QPainter p(&canvas);
        RECT r{0, 0, 32, 32};
        dib.Draw(&p, &r, TRUE, FALSE);
        dib.Draw(&p, &r, FALSE, TRUE);
    }
    QImage copy = dib.CreateBitmap(nullptr, nullptr);
    if (copy.width() != w || copy.height() != h)
        __builtin_trap();
    if (static_cast<long long>(w) * h <= 64 * 64)
    {
        CKxImageJPEG jpeg;
        jpeg.Create(dib.m_pInfo, dib.m_pBits, 66);
    }
    return 0;
}
