/*
 * Fixes the behaviour of CKxImageDIB, which keeps a bitmap file image in one block: file header,
 * info header, colour table and pixel bytes. The tests fill it through Set, SetFromBitmap or
 * LoadFromMemory, then look at the raw bytes, at what Draw leaves on a white canvas, or at the
 * QImage that CreateBitmap gives back. m_pInfo and m_pBits point into m_pBuffer, so they are valid
 * only as long as that block is. Small helpers build headers and pixel rows with known values.
 */
#include "core/gui/KxImageDIB.h"

#include "core/base/KxLogCapture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The colours must stay directly behind the header: Set is handed only the address of h and finds
// the table in the bytes that follow it. 256 entries are enough for the deepest palette format, 8
// bits.
struct Info
{
    BITMAPINFOHEADER h{};
    RGBQUAD colours[256]{};
};

// A negative h means top-down rows, and sizeImage 0 leaves the pixel byte count for Set to work
// out. The colour table starts out black.
Info Header(int w, int h, int bpp, DWORD sizeImage)
{
    Info i;
    i.h.biSize = 40;
    i.h.biWidth = w;
    i.h.biHeight = h;
    i.h.biPlanes = 1;
    i.h.biBitCount = static_cast<WORD>(bpp);
    i.h.biCompression = BI_RGB;
    i.h.biSizeImage = sizeImage;
    return i;
}

// Needs a filled dib, as it reads the first bytes of m_pBuffer. Copying them out avoids reading
// through a pointer that may not be aligned for the type.
BITMAPFILEHEADER FileHeader(const CKxImageDIB& dib)
{
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, dib.m_pBuffer, sizeof fh);
    return fh;
}

// 24-bit bits of one colour, rows padded.
std::vector<BYTE> Solid24(int w, int h, QRgb c)
{
    // Rows are rounded up to a multiple of 4 bytes: 7 pixels take 21 bytes and are stored in 24.
    // The filler stays 0.
    const DWORD stride = DibStride(w, 24);
    std::vector<BYTE> b(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // DIB pixels are stored blue first, then green, then red.
            BYTE* p = b.data() + y * stride + x * 3;
            p[0] = static_cast<BYTE>(qBlue(c));
            p[1] = static_cast<BYTE>(qGreen(c));
            p[2] = static_cast<BYTE>(qRed(c));
        }
    return b;
}

// White differs from the colours drawn in the tests, so a pixel that is still white was not
// touched.
QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

} // namespace

TEST(ImageDIB, SetWithoutBitsGivesAZeroedPackedFile)
{
    CKxImageDIB dib;
    // 320 pixels of 3 bytes are 960 bytes, which needs no padding, and 240 such rows make 230400.
    Info i = Header(320, 240, 24, 230400);
    ASSERT_TRUE(dib.Set(&i.h, nullptr));
    BITMAPFILEHEADER fh = FileHeader(dib);
    // 0x4D42 is "BM" read as a little-endian word. The unary plus hands the macro a temporary
    // value, because a reference cannot be bound to a field of a packed struct.
    EXPECT_EQ(0x4D42, +fh.bfType);
    EXPECT_EQ(54u + 230400u, +fh.bfSize);
    // The bits start after 14 bytes of file header and 40 of info header; a 24-bit image has no
    // colour table between them.
    EXPECT_EQ(54u, +fh.bfOffBits);
    EXPECT_EQ(0, +fh.bfReserved1 | +fh.bfReserved2);
    EXPECT_EQ(dib.m_pBuffer + 14, reinterpret_cast<BYTE*>(dib.m_pInfo));
    EXPECT_EQ(dib.m_pBuffer + 54, dib.m_pBits);
    EXPECT_EQ(0, std::memcmp(dib.m_pInfo, &i.h, 40));
    std::vector<BYTE> zeros(230400, 0);
    EXPECT_EQ(0, std::memcmp(dib.m_pBits, zeros.data(), zeros.size()));
    EXPECT_EQ(54u + 230400u, dib.GetSize());
    // A null header is refused and the picture set before stays in place.
    EXPECT_FALSE(dib.Set(nullptr, nullptr));
    EXPECT_EQ(54u + 230400u, dib.GetSize());
}

TEST(ImageDIB, ReusesTheBlockButAlwaysRewritesTheFileSize)
{
    CKxImageDIB dib;
    Info big = Header(320, 240, 24, 230400);
    ASSERT_TRUE(dib.Set(&big.h, nullptr));
    BYTE* block = dib.m_pBuffer;
    Info small = Header(160, 120, 24, 57600);
    ASSERT_TRUE(dib.Set(&small.h, nullptr));
    // The smaller image fits the block already held, so the address stays. bfSize must still drop
    // to 57654, or the file image would claim the bytes of the former picture.
    EXPECT_EQ(block, dib.m_pBuffer);
    EXPECT_EQ(54u + 57600u, +FileHeader(dib).bfSize);
    EXPECT_EQ(160, +dib.m_pInfo->biWidth);
    // The address is not compared here, since growing may move the block.
    Info larger = Header(640, 480, 24, 921600);
    ASSERT_TRUE(dib.Set(&larger.h, nullptr));
    EXPECT_EQ(54u + 921600u, +FileHeader(dib).bfSize);
    // Free must also clear the two pointers into the block, or they would point at released
    // memory.
    dib.Free();
    EXPECT_TRUE(dib.IsEmpty());
    EXPECT_EQ(nullptr, dib.m_pInfo);
    EXPECT_EQ(nullptr, dib.m_pBits);
}

TEST(ImageDIB, EightBitImageCarriesItsColourTable)
{
    CKxImageDIB dib;
    // The header's count of used colours stays 0, which for 8 bits means the full table of 256
    // entries.
    Info i = Header(4, 2, 8, 8);
    for (int c = 0; c < 256; ++c)
        i.colours[c] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(255 - c), 7, 0};
    const BYTE bits[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(dib.Set(&i.h, bits));
    // 14 + 40 + 256 * 4 = 1078, so the pixel bytes begin after the whole table.
    EXPECT_EQ(1078u, +FileHeader(dib).bfOffBits);
    EXPECT_EQ(1078u + 8u, +FileHeader(dib).bfSize);
    EXPECT_EQ(0, std::memcmp(dib.m_pBuffer + 54, i.colours, 1024));
    EXPECT_EQ(0, std::memcmp(dib.m_pBits, bits, 8));
}

TEST(ImageDIB, PixelByteSizeIsComputedOrChecked)
{
    struct Case
    {
        const char* what;
        int w, h, bpp;
        DWORD size;
        bool ok;
        DWORD stored;
    };
    // A size of 0 is computed from padded rows: 161 * 3 = 483 becomes 484, times 10 is 4840, and
    // 33 one-bit pixels need 5 bytes, stored in 8, times 3 is 24. A given size must cover the
    // rows, so 4839 fails by one byte, while 100 is kept although 4 x 4 x 4 needs 64. In the last
    // case the true size is far beyond 32 bits and must not wrap into something that 16 could
    // satisfy.
    const Case cases[] = {
        {"size 0 is computed", 161, 10, 24, 0, true, 484 * 10},
        {"top-down size 0", 161, -10, 24, 0, true, 4840},
        {"1-bit rows padded to 4", 33, 3, 1, 0, true, 24},
        {"too small for the rows", 161, 10, 24, 4839, false, 0},
        {"larger is kept", 4, 4, 32, 100, true, 100},
        {"zero width", 0, 10, 24, 0, false, 0},
        {"zero height", 10, 0, 24, 0, false, 0},
        {"unknown depth", 10, 10, 12, 0, false, 0},
        {"overflowing size", 0x7FFFFFFF, 0x7FFFFFFF, 32, 16, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CKxImageDIB dib;
        Info i = Header(c.w, c.h, c.bpp, c.size);
        EXPECT_EQ(c.ok, dib.Set(&i.h, nullptr) != FALSE);
        if (c.ok)
            EXPECT_EQ(c.stored, +dib.m_pInfo->biSizeImage);
        else
            EXPECT_TRUE(dib.IsEmpty());
    }
}

TEST(ImageDIB, DrawCentredStretchedAndFlipped)
{
    CKxImageDIB dib;
    QImage canvas = Canvas(300, 200);
    {
        // The inner block ends the painter before the canvas is read and, further down, before it
        // is replaced.
        QPainter p(&canvas);
        EXPECT_FALSE(dib.Draw(&p, nullptr, FALSE, FALSE)); // empty
    }
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(0, 0));

    Info i = Header(100, 50, 24, 0);
    std::vector<BYTE> bits = Solid24(100, 50, qRgb(255, 0, 0));
    // Bottom-up: the first stored row is the lowest one on screen; paint it blue.
    std::vector<BYTE> blue = Solid24(100, 1, qRgb(0, 0, 255));
    // 300 bytes are one complete row, as 100 pixels of 3 bytes need no padding.
    std::memcpy(bits.data(), blue.data(), 300);
    ASSERT_TRUE(dib.Set(&i.h, bits.data()));
    // The rectangle is 200 x 100 with right and bottom excluded. A 100 x 50 picture centred in it
    // starts at 10 + 50 = 60 and 20 + 25 = 45, so it covers x 60 to 159 and y 45 to 94. The checks
    // sit on both sides of these edges.
    RECT r{10, 20, 210, 120};
    {
        QPainter p(&canvas);
        EXPECT_TRUE(dib.Draw(&p, &r, FALSE, FALSE));
    }
    EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(60, 45));
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(59, 45));
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(60, 44));
    EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(159, 94)); // bottom row
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(160, 94));
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(60, 95));

    canvas = Canvas(300, 200);
    {
        QPainter p(&canvas);
        // With both flags set the picture fills x 10 to 209 and y 20 to 119, and its rows are
        // turned over.
        EXPECT_TRUE(dib.Draw(&p, &r, TRUE, TRUE));
    }
    EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(100, 20)); // flipped: the blue row on top
    EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(10, 119));
    EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(209, 119));
    EXPECT_EQ(qRgb(255, 255, 255), canvas.pixel(210, 119));

    canvas = Canvas(300, 200);
    {
        QPainter p(&canvas);
        EXPECT_TRUE(dib.Draw(&p, nullptr, FALSE, FALSE)); // natural size at the origin
    }
    EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(0, 0));
    EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(99, 49));
}

TEST(ImageDIB, DrawReportsAFailedDrawing)
{
    CKxImageDIB dib;
    Info i = Header(10, 10, 24, 0);
    // The size is left at 0, so Set stores 10 rows of 32 bytes; this is the SI:320 in the log
    // lines below.
    ASSERT_TRUE(dib.Set(&i.h, nullptr));
    CKxLogCapture log;
    QPainter idle; // not painting on anything
    EXPECT_FALSE(dib.Draw(&idle, nullptr, TRUE, FALSE));
    EXPECT_FALSE(dib.Draw(nullptr, nullptr, TRUE, FALSE));
    // Both failures, the idle painter and the null one, log one error each with the same
    // description of the picture.
    EXPECT_EQ(2, log.Count("ERROR", "CKxImageDIB::Draw: GetLastError=1, Bytes: "));
    EXPECT_EQ(2, log.Count("(W:10,H:10,BC:24,SI:320,C:0,P:1,S:40,CI:0,CU:0,PXPM:0,PXPM:0)"));
    // A drawing that worked gives the same account without the error.
    QImage canvas = Canvas(10, 10);
    QPainter p(&canvas);
    // Without clearing, the two error entries would be counted again with the text of the good
    // drawing.
    log.Clear();
    EXPECT_TRUE(dib.Draw(&p, nullptr, FALSE, FALSE));
    EXPECT_EQ(1, log.Count("INFO", "CKxImageDIB::Draw: Bytes: "));
    EXPECT_EQ(1, log.Count("(W:10,H:10,BC:24,SI:320,C:0,P:1,S:40,CI:0,CU:0,PXPM:0,PXPM:0)\r\n"));
}

TEST(ImageDIB, PaletteAndSixteenBitImagesDraw)
{
    CKxImageDIB dib;
    Info i = Header(2, -1, 8, 0); // top-down
    // RGBQUAD lists blue, green, red, so entry 3 is green and entry 9 is blue.
    i.colours[3] = RGBQUAD{0, 255, 0, 0};
    i.colours[9] = RGBQUAD{255, 0, 0, 0};
    // Two pixels take 2 bytes; the other two pad the row to 4.
    const BYTE px[4] = {3, 9, 0, 0};
    ASSERT_TRUE(dib.Set(&i.h, px));
    QImage canvas = Canvas(2, 1);
    {
        QPainter p(&canvas);
        ASSERT_TRUE(dib.Draw(&p, nullptr, FALSE, FALSE));
    }
    EXPECT_EQ(qRgb(0, 255, 0), canvas.pixel(0, 0));
    EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(1, 0));

    Info j = Header(1, 1, 4, 0);
    j.colours[0xA] = RGBQUAD{0, 0, 255, 0};
    // The high four bits hold the first pixel, so 0xA0 selects entry 10, which is red.
    const BYTE nib[4] = {0xA0, 0, 0, 0};
    ASSERT_TRUE(dib.Set(&j.h, nib));
    canvas = Canvas(1, 1);
    {
        QPainter p(&canvas);
        ASSERT_TRUE(dib.Draw(&p, nullptr, FALSE, FALSE));
    }
    EXPECT_EQ(qRgb(255, 0, 0), canvas.pixel(0, 0));

    Info k = Header(1, 1, 16, 0);
    // Uncompressed 16-bit pixels have five bits for each colour with blue lowest. 0x001F is full
    // blue and must come out as 255, not as 31 shifted up to 248.
    const BYTE rgb555[4] = {0x1F, 0x00, 0, 0}; // pure blue
    ASSERT_TRUE(dib.Set(&k.h, rgb555));
    canvas = Canvas(1, 1);
    {
        QPainter p(&canvas);
        ASSERT_TRUE(dib.Draw(&p, nullptr, FALSE, FALSE));
    }
    EXPECT_EQ(qRgb(0, 0, 255), canvas.pixel(0, 0));
}

TEST(ImageDIB, SetFromBitmapAndBack)
{
    QImage src(5, 3, QImage::Format_RGB32);
    src.fill(qRgb(10, 20, 30));
    src.setPixel(0, 0, qRgb(200, 100, 50));
    CKxImageDIB dib;
    // A null image has no pixels to take and is refused.
    EXPECT_FALSE(dib.SetFromBitmap(QImage(), nullptr));
    ASSERT_TRUE(dib.SetFromBitmap(src, nullptr));
    EXPECT_EQ(24, +dib.m_pInfo->biBitCount);
    EXPECT_EQ(3, +dib.m_pInfo->biHeight); // bottom-up
    EXPECT_EQ(16u * 3, +dib.m_pInfo->biSizeImage);
    // The top-left pixel is in the last stored row.
    EXPECT_EQ(50, dib.m_pBits[32]);
    // Rows are 15 bytes padded to 16, so the third stored row starts at 32 with blue 50, green 100
    // and red 200.
    EXPECT_EQ(100, dib.m_pBits[33]);
    EXPECT_EQ(200, dib.m_pBits[34]);
    BITMAPINFOHEADER* hdr = nullptr;
    void* bits = nullptr;
    QImage back = dib.CreateBitmap(&hdr, &bits);
    // The header and bits handed out are the object's own block, not copies, so a caller must not
    // free them or keep them past the next change.
    EXPECT_EQ(dib.m_pInfo, hdr);
    EXPECT_EQ(dib.m_pBits, bits);
    ASSERT_EQ(QSize(5, 3), back.size());
    EXPECT_EQ(qRgb(200, 100, 50), back.pixel(0, 0));
    EXPECT_EQ(qRgb(10, 20, 30), back.pixel(4, 2));

    // A format may be passed in: here 10 x 6, top-down, 32 bits, which differs from the source in
    // size, row order and depth. The corner pixel must still come first.
    Info fmt = Header(10, -6, 32, 0);
    ASSERT_TRUE(dib.SetFromBitmap(src, &fmt.h));
    EXPECT_EQ(10 * 4 * 6u, +dib.m_pInfo->biSizeImage);
    EXPECT_EQ(qRgb(200, 100, 50), dib.CreateBitmap(nullptr, nullptr).pixel(0, 0));
    // A palette depth is refused as a target format.
    Info bad = Header(10, 6, 8, 0);
    EXPECT_FALSE(dib.SetFromBitmap(src, &bad.h));
}

TEST(ImageDIB, LoadsABitmapFileAndRefusesDamagedOnes)
{
    QImage src(7, 5, QImage::Format_RGB888);
    src.fill(qRgb(1, 2, 3));
    // The marked pixel is in the bottom right corner, so rows or columns read in the wrong order
    // would move it.
    src.setPixel(6, 4, qRgb(250, 0, 9));
    QByteArray bmp;
    QBuffer buf(&bmp);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(src.save(&buf, "BMP"));
    CKxImageDIB dib;
    ASSERT_TRUE(dib.LoadFromMemory(bmp.constData(), static_cast<size_t>(bmp.size())));
    QImage back = dib.CreateBitmap(nullptr, nullptr);
    ASSERT_EQ(QSize(7, 5), back.size());
    EXPECT_EQ(qRgb(250, 0, 9), back.pixel(6, 4));

    // The given bytes overwrite the good file at offset at, then cut bytes are taken off its end.
    struct Case
    {
        const char* what;
        size_t at;
        std::vector<BYTE> bytes;
        size_t cut;
    };
    // Offsets count from the start of the file and values are little-endian: the width becomes the
    // most negative 32-bit number and the height the largest positive one. Cutting 10 bytes leaves
    // 110 of the 120 pixel bytes. The last case keeps 40 bytes, less than the 54 that the two
    // headers need.
    const Case cases[] = {
        {"signature", 0, {'X'}, 0},
        {"header size", 14, {0xFF, 0xFF, 0, 0}, 0},
        {"width", 18, {0, 0, 0, 0x80}, 0},
        {"height", 22, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"depth", 28, {12, 0}, 0},
        {"compression", 30, {1, 0, 0, 0}, 0},
        {"bits offset", 10, {0xF0, 0xFF, 0, 0}, 0},
        {"truncated bits", 0, {}, 10},
        {"headers only", 0, {}, static_cast<size_t>(bmp.size()) - 40},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bad(bmp.begin(), bmp.end());
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        bad.resize(bad.size() - c.cut);
        // A new object for each case, so that IsEmpty shows a refused file left nothing behind.
        CKxImageDIB d;
        EXPECT_FALSE(d.LoadFromMemory(bad.data(), bad.size()));
        EXPECT_TRUE(d.IsEmpty());
    }
}
