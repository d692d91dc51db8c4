/*
 * Encodes DIB frames with CKxImageJPEG and reads the result back with TurboJPEG. Create gets a
 * header and pixel rows and leaves the JPEG in m_pBuffer with its length in m_nLength; Decode
 * turns these into top-down RGB for the checks. As JPEG is lossy, colours are compared with wide
 * limits, while size, sampling and colour space must match exactly. Refused input must leave the
 * length at 0.
 */
#include "core/gui/KxImageJPEG.h"

#include "core/base/KxLogCapture.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An empty rgb means that decoding failed; the -1 values stay when even the header could not be
// read.
struct Decoded
{
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
    std::vector<BYTE> rgb; // top-down RGB rows
};

// Reads the header first, as the size of the output buffer comes from it. A pitch of 0 stands for
// rows without padding, width * 3 bytes.
Decoded Decode(const CKxImageJPEG& jpeg)
{
    Decoded d;
    tjhandle h = tjInitDecompress();
    auto* buf = jpeg.m_pBuffer;
    auto len = static_cast<unsigned long>(jpeg.m_nLength);
    if (tjDecompressHeader3(h, buf, len, &d.width, &d.height, &d.subsamp, &d.colorspace) == 0)
    {
        d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
        if (tjDecompress2(h, buf, len, d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
            d.rgb.clear();
    }
    tjDestroy(h);
    return d;
}

BITMAPINFOHEADER Header(int w, int h, int bpp)
{
    BITMAPINFOHEADER i{};
    i.biSize = 40;
    i.biWidth = w;
    i.biHeight = h;
    i.biPlanes = 1;
    i.biBitCount = static_cast<WORD>(bpp);
    i.biCompression = BI_RGB;
    // The row count must be positive here even when a negative height marks top-down rows.
    i.biSizeImage = DibStride(w, bpp) * static_cast<DWORD>(h < 0 ? -h : h);
    return i;
}

// Upper half red, lower half blue on screen, for the given row order and depth.
std::vector<BYTE> Halves(int w, int h, int bpp)
{
    const int rows = h < 0 ? -h : h;
    const DWORD stride = DibStride(w, bpp);
    std::vector<BYTE> b(stride * rows, 0);
    for (int y = 0; y < rows; ++y)
    {
        // With a positive height the first stored row is the lowest on screen: for 240 rows,
        // stored row 0 is screen row 239 and therefore blue.
        const int screenY = h > 0 ? rows - 1 - y : y;
        const bool red = screenY < rows / 2;
        for (int x = 0; x < w; ++x)
        {
            // Works for 24 and 32 bits only, where a pixel is 3 or 4 whole bytes.
            BYTE* p = b.data() + y * stride + x * (bpp / 8);
            p[0] = red ? 0 : 255; // B
            p[1] = 0;
            p[2] = red ? 255 : 0; // R
        }
    }
    return b;
}

void ExpectHalves(const Decoded& d)
{
    ASSERT_FALSE(d.rgb.empty());
    // Samples the middle column at a quarter and at three quarters of the height, rows 60 and 180
    // of 240. Both are far from the edge between the colours, where compression and shared chroma
    // mix them.
    const BYTE* top = d.rgb.data() + (static_cast<size_t>(d.height / 4) * d.width + d.width / 2) * 3;
    const BYTE* bottom = d.rgb.data() + (static_cast<size_t>(3 * d.height / 4) * d.width + d.width / 2) * 3;
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
}

} // namespace

TEST(ImageJPEG, AlarmFrameDecodesWithSizeComponentsAndSampling)
{
    struct Case
    {
        int w, h, bpp;
    };
    // Covers both row orders and both depths; a width of 161 gives rows of 483 bytes padded to
    // 484, so an encoder that ignored the padding would slant the picture.
    const Case cases[] = {{320, 240, 24}, {320, -240, 24}, {161, 120, 24}, {64, 48, 32}, {64, -48, 32}};
    // One object serves the whole table, so each frame must also replace the one before it.
    CKxImageJPEG jpeg;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bpp);
        BITMAPINFOHEADER h = Header(c.w, c.h, c.bpp);
        std::vector<BYTE> bits = Halves(c.w, c.h, c.bpp);
        const std::vector<BYTE> before = bits;
        ASSERT_TRUE(jpeg.Create(&h, bits.data(), 66));
        EXPECT_EQ(before, bits); // the caller's frame is only read
        // The file goes to the current folder; if it cannot be opened, the test carries on without
        // it.
        if (c.w == 320 && c.h == 240)
        {
            // Left for a person to look at: the alarm-sized frame.
            if (FILE* f = std::fopen("frame.jpg", "wb"))
            {
                std::fwrite(jpeg.m_pBuffer, 1, static_cast<size_t>(jpeg.m_nLength), f);
                std::fclose(f);
            }
        }
        Decoded d = Decode(jpeg);
        EXPECT_EQ(c.w, d.width);
        EXPECT_EQ(c.h < 0 ? -c.h : c.h, d.height);
        EXPECT_EQ(TJSAMP_420, d.subsamp); // three components, 2x2 chroma
        EXPECT_EQ(TJCS_YCbCr, d.colorspace);
        ExpectHalves(d);
    }
}

TEST(ImageJPEG, ThirtyTwoBitFrameEncodesTheSameTwice)
{
    BITMAPINFOHEADER h = Header(32, 16, 32);
    std::vector<BYTE> bits = Halves(32, 16, 32);
    CKxImageJPEG a, b;
    ASSERT_TRUE(a.Create(&h, bits.data(), 66));
    ASSERT_TRUE(b.Create(&h, bits.data(), 66));
    // The lengths must agree first, or comparing a's length could read past the end of b.
    ASSERT_EQ(a.m_nLength, b.m_nLength);
    EXPECT_EQ(0, std::memcmp(a.m_pBuffer, b.m_pBuffer, static_cast<size_t>(a.m_nLength)));
}

TEST(ImageJPEG, BufferGrowsPastTheImageSize)
{
    // Noise in a tiny image: the JPEG is larger than the 192 pixel bytes.
    BITMAPINFOHEADER h = Header(8, 8, 24);
    std::vector<BYTE> bits(h.biSizeImage);
    // A fixed seed repeats the same noise in every run. Bits from 16 up are used because the low
    // bits of such a generator repeat quickly.
    unsigned seed = 1;
    for (auto& v : bits)
        v = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    CKxImageJPEG jpeg;
    ASSERT_TRUE(jpeg.Create(&h, bits.data(), 100));
    EXPECT_GT(jpeg.m_nLength, static_cast<int32_t>(h.biSizeImage));
    EXPECT_EQ(8, Decode(jpeg).width);
    // The same object must then take a much larger frame after the tiny one.
    BITMAPINFOHEADER big = Header(640, 480, 24);
    std::vector<BYTE> frame = Halves(640, 480, 24);
    ASSERT_TRUE(jpeg.Create(&big, frame.data(), 66));
    EXPECT_EQ(640, Decode(jpeg).width);
}

TEST(ImageJPEG, PaletteAndSixteenBitImagesBecomeColour)
{
    // The colour table has to follow the header directly, since Create receives only the header's
    // address.
    struct
    {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } info{};
    info.h = Header(16, 16, 8);
    info.colours[1] = RGBQUAD{0, 0, 255, 0}; // red
    std::vector<BYTE> bits(info.h.biSizeImage, 1);
    CKxImageJPEG jpeg;
    ASSERT_TRUE(jpeg.Create(&info.h, bits.data(), 90));
    Decoded d = Decode(jpeg);
    EXPECT_EQ(TJSAMP_420, d.subsamp);
    ASSERT_FALSE(d.rgb.empty());
    EXPECT_GT(d.rgb[0], 200);
    EXPECT_LT(d.rgb[2], 60);

    BITMAPINFOHEADER h16 = Header(16, 16, 16);
    std::vector<BYTE> px(h16.biSizeImage);
    // Pixels are two bytes, low byte first, so this sets the five blue bits and leaves green and
    // red at 0.
    for (size_t i = 0; i < px.size(); i += 2)
        px[i] = 0x1F; // blue
    ASSERT_TRUE(jpeg.Create(&h16, px.data(), 90));
    d = Decode(jpeg);
    ASSERT_FALSE(d.rgb.empty());
    EXPECT_GT(d.rgb[2], 200);
}

TEST(ImageJPEG, BadParametersFailWithLengthZero)
{
    CKxImageJPEG jpeg;
    BITMAPINFOHEADER h = Header(16, 16, 24);
    std::vector<BYTE> bits(h.biSizeImage);
    // A good frame first, so the zero length below shows that a failed call resets it.
    ASSERT_TRUE(jpeg.Create(&h, bits.data(), 66));
    CKxLogCapture log;
    EXPECT_FALSE(jpeg.Create(nullptr, bits.data(), 66));
    EXPECT_EQ(0, jpeg.m_nLength);
    EXPECT_FALSE(jpeg.Create(&h, nullptr, 66));
    BITMAPINFOHEADER small = h;
    // 16 rows of 48 bytes need 768.
    small.biSizeImage = 100; // less than 16 rows need
    EXPECT_FALSE(jpeg.Create(&small, bits.data(), 66));
    BITMAPINFOHEADER zero = h;
    zero.biWidth = 0;
    EXPECT_FALSE(jpeg.Create(&zero, bits.data(), 66));
    // Each of the four refused calls logs one error.
    EXPECT_EQ(4, log.Count("ERROR", "CKxImageJPEG::Create: DIB parameters are incorrect ("));
    jpeg.Free();
    EXPECT_EQ(nullptr, jpeg.m_pBuffer);
    EXPECT_EQ(0, jpeg.m_nLength);
}
