/*
 * Keeps one bitmap in a single heap block laid out like a bitmap file: file header, 40-byte
 * information header, colour table, pixels. LoadFromMemory and SetFromBitmap bring their input
 * into the form Set takes, and SetLocked alone fills the block. Draw and CreateBitmap read it back
 * through ToQImage, which for most depths can return a view of the pixels instead of a copy.
 * m_pInfo and m_pBits point into m_pBuffer, so the three change together under m_cs.
 */
#include "core/gui/KxImageDIB.h"

#include "core/base/KxLogger.h"

#include <QPainter>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

KX_BUILD_STAMP();

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr size_t kPrefix = kFileHeader + kInfoHeader;
constexpr DWORD kMaxImage = 0x40000000; // 1 GB of pixels is no picture of ours

bool KnownDepth(int bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Four bytes for each possible colour: 8 bytes at depth 1, 64 at depth 4, 1024 at depth 8. Deeper
// pixels carry their colour themselves and need no table.
DWORD ColourTableBytes(int bpp)
{
    return bpp <= 8 ? 4u << bpp : 0u;
}

// Pixel bytes the header's width, height and depth need; 0 when not computable.
DWORD NeededBytes(const BITMAPINFOHEADER& h)
{
    if (h.biCompression != BI_RGB || h.biHeight == INT_MIN)
        return 0;
    DWORD stride = DibStride(h.biWidth, h.biBitCount);
    unsigned long long rows = static_cast<unsigned long long>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    // Multiplied in 64 bits, so a huge height cannot wrap past the limit check. A 100 x 50 picture
    // at 24 bits has rows of 300 bytes and needs 15000; a stride of 0 passes through as 0.
    unsigned long long n = stride * rows;
    return n > kMaxImage ? 0 : static_cast<DWORD>(n);
}

} // namespace

CKxImageDIB::CKxImageDIB() : m_pBuffer(nullptr), m_pInfo(nullptr), m_pBits(nullptr)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxImageDIB::CKxImageDIB", "%s", "");
}

CKxImageDIB::~CKxImageDIB()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxImageDIB::~CKxImageDIB", "%s", "");
    Free();
}

void CKxImageDIB::Free()
{
    CKxLock lock(m_cs);
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_pInfo = nullptr;
    m_pBits = nullptr;
}

BOOL CKxImageDIB::IsEmpty() const
{
    CKxLock lock(m_cs);
    return m_pBuffer == nullptr;
}

size_t CKxImageDIB::GetSize() const
{
    CKxLock lock(m_cs);
    if (!m_pBuffer)
        return 0;
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, m_pBuffer, sizeof fh);
    // The size of the current picture, which can be less than the memory held when a smaller
    // picture reused the block.
    return fh.bfSize;
}

// For depths up to 8 the full colour table must follow the header in memory. Null bits give a
// picture of zero bytes; otherwise bits must supply the whole image size, which is biSizeImage or,
// when that is 0, the computed size.
BOOL CKxImageDIB::Set(const BITMAPINFOHEADER* header, const void* bits)
{
    if (!header)
        return FALSE;
    CKxLock lock(m_cs);
    return SetLocked(header, bits);
}

BOOL CKxImageDIB::SetLocked(const BITMAPINFOHEADER* header, const void* bits)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    const int bpp = h.biBitCount;
    if (!KnownDepth(bpp) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::Set", "Bad bitmap header (W:%d,H:%d,BC:%d)",
                       static_cast<int>(h.biWidth), static_cast<int>(h.biHeight), bpp);
        return FALSE;
    }
    const DWORD table = ColourTableBytes(bpp);
    const DWORD needed = NeededBytes(h);
    DWORD size = h.biSizeImage;
    if (h.biCompression == BI_RGB && needed == 0)
        size = 0xFFFFFFFFu; // width x height overflows
    else if (size == 0)
        size = needed;
    // For 10 x 10 at 24 bits, 320 bytes are needed: a biSizeImage of 0 becomes 320, 400 is
    // accepted and 300 refused. A compressed header has no computed size, so it must state its
    // own.
    if (size == 0 || size > kMaxImage || size < needed)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::Set", "Image size %u does not fit %dx%dx%d",
                       static_cast<unsigned>(h.biSizeImage), static_cast<int>(h.biWidth),
                       static_cast<int>(h.biHeight), bpp);
        return FALSE;
    }

    // The block is reused only at the same depth, because the table size and with it the place of
    // m_pBits depend on the depth, and only if the last stored image was at least as large.
    bool grow = !m_pBuffer || m_pInfo->biBitCount != bpp || m_pInfo->biSizeImage < size;
    if (grow)
    {
        void* p = std::realloc(m_pBuffer, kPrefix + table + size);
        if (!p)
        {
            // A failed realloc leaves the old block allocated. It is released here, so the object
            // ends up empty and the earlier picture is gone.
            std::free(m_pBuffer);
            m_pBuffer = nullptr;
            m_pInfo = nullptr;
            m_pBits = nullptr;
            CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::Set", "No memory for %u bytes",
                           static_cast<unsigned>(kPrefix + table + size));
            return FALSE;
        }
        m_pBuffer = static_cast<BYTE*>(p);
        // realloc may have moved the block, so both inner pointers are taken anew.
        m_pInfo = reinterpret_cast<BITMAPINFOHEADER*>(m_pBuffer + kFileHeader);
        m_pBits = m_pBuffer + kPrefix + table;
    }
    // The file size follows every change, also when the block is reused.
    BITMAPFILEHEADER fh;
    fh.bfType = 0x4D42;
    fh.bfSize = static_cast<DWORD>(kPrefix + table + size);
    fh.bfReserved1 = 0;
    fh.bfReserved2 = 0;
    fh.bfOffBits = static_cast<DWORD>(kPrefix + table);
    std::memcpy(m_pBuffer, &fh, sizeof fh);

    if (bits)
        std::memcpy(m_pBits, bits, size);
    else
        std::memset(m_pBits, 0, size);
    // The colour table follows the caller's header; a longer header (V4, V5) keeps it
    // further on, and only its first 40 bytes are stored.
    const DWORD hdrSize = (h.biSize == 108 || h.biSize == 124) ? h.biSize : kInfoHeader;
    // Changed only after hdrSize was taken from it. With a 124-byte header the table is read from
    // offset 124 of the caller's data but stored right behind the 40 bytes kept here.
    h.biSize = kInfoHeader;
    h.biSizeImage = size;
    // The stored biSizeImage is the size really used, even if the caller gave 0; the reuse test
    // above and ToQImage rely on it.
    std::memcpy(m_pInfo, &h, sizeof h);
    if (table)
        std::memcpy(m_pBuffer + kPrefix, reinterpret_cast<const BYTE*>(header) + hdrSize, table);
    return TRUE;
}

// The first failed check sets why and the later stages are skipped. The held picture is touched
// only in the final Set, so a file refused here leaves it as it was.
BOOL CKxImageDIB::LoadFromMemory(const void* data, size_t size)
{
    const auto* p = static_cast<const BYTE*>(data);
    const char* why = nullptr;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER h{};
    if (!p || size < kPrefix)
        why = "shorter than its headers";
    else
    {
        std::memcpy(&fh, p, sizeof fh);
        std::memcpy(&h, p + kFileHeader, sizeof h);
        if (fh.bfType != 0x4D42)
            why = "no bitmap signature";
        else if (h.biSize < kInfoHeader || h.biSize > size - kFileHeader)
            why = "bad information header size";
        else if (h.biCompression != BI_RGB || !KnownDepth(h.biBitCount))
            why = "unsupported format";
    }
    std::vector<BYTE> info;
    DWORD needed = 0;
    if (!why)
    {
        needed = NeededBytes(h);
        const size_t table = ColourTableBytes(h.biBitCount);
        size_t colours = table / 4;
        // A file may store fewer colours than its depth allows. With 16 colours at depth 8, 64
        // bytes are read and the other 240 entries stay zero, which is black.
        if (h.biBitCount <= 8 && h.biClrUsed > 0 && h.biClrUsed < colours)
            colours = h.biClrUsed;
        const size_t tableAt = kFileHeader + h.biSize;
        // The order of the tests keeps the unsigned subtractions from wrapping: biSize was limited
        // to size - 14, so tableAt cannot exceed size, and bfOffBits is compared with size before
        // it is subtracted.
        if (needed == 0 || h.biWidth <= 0)
            why = "bad image size";
        else if (colours * 4 > size - tableAt)
            why = "colour table past the end";
        else if (fh.bfOffBits < tableAt || fh.bfOffBits > size || needed > size - fh.bfOffBits)
            why = "pixel data past the end";
        else
        {
            // Header and a full colour table in one piece, as Set takes them.
            info.assign(kInfoHeader + table, 0);
            // The copy has its table directly behind 40 bytes, so a longer file header must not
            // keep its own biSize, or SetLocked would look for the table too far on.
            h.biSize = kInfoHeader;
            h.biSizeImage = needed;
            std::memcpy(info.data(), &h, sizeof h);
            std::memcpy(info.data() + kInfoHeader, p + tableAt, colours * 4);
        }
    }
    if (why)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::LoadFromMemory", "Bad bitmap file: %s", why);
        return FALSE;
    }
    return Set(reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), p + fh.bfOffBits);
}

// The result may point straight at bits, so the caller must keep them alive and unchanged while
// using it, or copy it. The colour table is expected right behind the 40-byte header.
QImage CKxImageDIB::ToQImage(const BITMAPINFOHEADER* header, const void* bits, bool flip)
{
    if (!header || !bits)
        return QImage();
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    const DWORD needed = NeededBytes(h);
    // Unlike Set, this does not accept a biSizeImage of 0; the size must be filled in and cover
    // all rows.
    if (needed == 0 || h.biWidth <= 0 || h.biSizeImage < needed || !KnownDepth(h.biBitCount))
        return QImage();
    const int w = h.biWidth;
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int stride = static_cast<int>(DibStride(w, h.biBitCount));
    const auto* src = static_cast<const uchar*>(bits);
    const auto* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(header) + kInfoHeader);
    QList<QRgb> table;
    if (h.biBitCount <= 8)
        for (int i = 0; i < (1 << h.biBitCount); ++i)
            table.append(qRgb(colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue));

    QImage img;
    switch (h.biBitCount)
    {
    case 32: img = QImage(src, w, rows, stride, QImage::Format_RGB32); break;
    // Bitmap pixels are stored blue first, which is the byte order of BGR888.
    case 24: img = QImage(src, w, rows, stride, QImage::Format_BGR888); break;
    case 16: img = QImage(src, w, rows, stride, QImage::Format_RGB555); break;
    case 8:
        img = QImage(src, w, rows, stride, QImage::Format_Indexed8);
        img.setColorTable(table);
        break;
    case 1:
        img = QImage(src, w, rows, stride, QImage::Format_Mono);
        img.setColorTable(table);
        break;
    case 4:
    {
        // QImage has no format with 4 bits a pixel, so each pixel gets a byte of its own. The high
        // half is the left pixel: 0x3A becomes 3, then 10.
        img = QImage(w, rows, QImage::Format_Indexed8);
        if (img.isNull())
            return img;
        img.setColorTable(table);
        for (int y = 0; y < rows; ++y)
        {
            const uchar* s = src + static_cast<size_t>(y) * stride;
            uchar* d = img.scanLine(y);
            for (int x = 0; x < w; ++x)
                d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        }
        break;
    }
    default: return QImage();
    }
    // A positive height means the first row in memory is the lowest, so the image is turned over
    // for Qt. flip reverses the choice: a positive height is then left alone and a negative one
    // turned. Turning makes a copy, so the result no longer depends on bits.
    const bool bottomUp = (h.biHeight > 0) != flip;
    if (bottomUp)
        img = img.mirrored(false, true);
    return img;
}

BOOL CKxImageDIB::Draw(QPainter* dc, const RECT* rect, BOOL stretch, BOOL flip)
{
    CKxLock lock(m_cs);
    if (!m_pBuffer)
        return FALSE;
    BITMAPINFOHEADER h;
    std::memcpy(&h, m_pInfo, sizeof h);
    const int w = h.biWidth;
    const int absH = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    RECT r;
    if (rect)
        r = *rect;
    else
    {
        // Without a rectangle the picture goes to the origin at its own size; left and top are
        // already 0.
        r.right = w;
        r.bottom = absH;
    }
    CKxLogger::Log(12, KX_INFO, this, "CKxImageDIB::Draw", "%016llX,%016llX(%d,%d,%d,%d),%d", KxPtr(dc), KxPtr(rect),
                   static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                   static_cast<int>(r.bottom), stretch);
    // Own codes, 1 or 2; this is the number the failure message prints.
    int error = 0;
    if (!dc || !dc->isActive())
        error = 1; // nothing to draw on
    QImage img;
    if (!error)
    {
        // May be a view of the block, so the lock has to be held until drawing is done.
        img = ToQImage(m_pInfo, m_pBits, flip != FALSE);
        if (img.isNull())
            error = 2; // a format the view cannot show
    }
    if (!error)
    {
        if (stretch)
        {
            // The painter belongs to the caller, so its smoothing hint is put back after the
            // stretched draw.
            const bool smooth = dc->testRenderHint(QPainter::SmoothPixmapTransform);
            dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
            dc->drawImage(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), img);
            dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        }
        else
        {
            // Centred at its own size. In a width of 100 a picture 40 wide starts at 30; one 140
            // wide starts at -20 and hangs over equally on both sides.
            const int x = r.left + ((r.right - r.left - w) >> 1);
            const int y = r.top + ((r.bottom - r.top - absH) >> 1);
            dc->drawImage(QPoint(x, y), img);
        }
    }
    // The account text is built only for a failure or when level 12 is logged, which keeps
    // ordinary drawing cheap.
    if (!error && !CKxLogger::IsEnabled(12))
        return TRUE;
    // The failure and the success line give the same account of the image.
    char account[256];
    std::snprintf(account, sizeof account,
                  "Bytes: %016llX, Bmi: %016llX(W:%d,H:%d,BC:%d,SI:%d,C:%d,P:%d,S:%d,CI:%d,CU:%d,PXPM:%d,PXPM:%d)",
                  KxPtr(m_pBits), KxPtr(m_pInfo), static_cast<int>(h.biWidth), static_cast<int>(h.biHeight),
                  h.biBitCount, static_cast<int>(h.biSizeImage), static_cast<int>(h.biCompression), h.biPlanes,
                  static_cast<int>(h.biSize), static_cast<int>(h.biClrImportant), static_cast<int>(h.biClrUsed),
                  static_cast<int>(h.biXPelsPerMeter), static_cast<int>(h.biYPelsPerMeter));
    if (error)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::Draw", "GetLastError=%d, %s", error, account);
        return FALSE;
    }
    CKxLogger::Log(12, KX_INFO, this, "CKxImageDIB::Draw", "%s", account);
    return TRUE;
}

// The header and bits pointers handed out lead into the block itself, and are null when it is
// empty. They outlast the lock but not a Free or a Set that reallocates; the returned image is
// independent of the block.
QImage CKxImageDIB::CreateBitmap(BITMAPINFOHEADER** header, void** bits)
{
    CKxLock lock(m_cs);
    if (header)
        *header = m_pInfo;
    if (bits)
        *bits = m_pBits;
    if (!m_pBuffer)
        return QImage();
    QImage img = ToQImage(m_pInfo, m_pBits, false);
    // A view over our block must not outlive the lock: detach it.
    if (img.constBits() == m_pBits)
        img = img.copy();
    return img;
}

BOOL CKxImageDIB::SetFromBitmap(const QImage& bitmap, const BITMAPINFOHEADER* format)
{
    if (bitmap.isNull())
        return FALSE;
    BITMAPINFOHEADER h{};
    QImage src;
    if (format)
    {
        std::memcpy(&h, format, sizeof h);
        const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        QImage::Format qf = h.biBitCount == 32   ? QImage::Format_RGB32
                            : h.biBitCount == 24 ? QImage::Format_BGR888
                            : h.biBitCount == 16 ? QImage::Format_RGB555
                                                 : QImage::Format_Invalid;
        // Depths of 8 and below end here as well, since they have no entry in the choice above.
        if (qf == QImage::Format_Invalid || h.biWidth <= 0 || rows <= 0 || h.biHeight == INT_MIN ||
            h.biCompression != BI_RGB)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxImageDIB::SetFromBitmap", "Unsupported format (W:%d,H:%d,BC:%d)",
                           static_cast<int>(h.biWidth), static_cast<int>(h.biHeight), h.biBitCount);
            return FALSE;
        }
        // Stretched to exactly the size asked for, without keeping proportions, so the rows match
        // the header written below.
        src = bitmap.scaled(h.biWidth, rows, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(qf);
    }
    else
    {
        h.biWidth = bitmap.width();
        h.biHeight = bitmap.height(); // bottom-up, as the screen copy gives it
        h.biBitCount = 24;
        src = bitmap.convertToFormat(QImage::Format_BGR888);
    }
    if (src.isNull())
        return FALSE;
    // Size fields from the caller's format are replaced, since only this bare header goes to Set.
    h.biSize = kInfoHeader;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    const DWORD stride = DibStride(h.biWidth, h.biBitCount);
    const int rows = src.height();
    h.biSizeImage = stride * static_cast<DWORD>(rows);
    std::vector<BYTE> bits(h.biSizeImage, 0);
    // Only real pixels are copied: a row of 3 pixels at 24 bits has 9 bytes in a stride of 12, and
    // the padding stays zero.
    const size_t rowBytes = static_cast<size_t>(src.width()) * (h.biBitCount / 8);
    for (int y = 0; y < rows; ++y)
    {
        // For a bottom-up header the top image row goes last: with 4 rows, row 0 lands in row 3.
        const int dst = h.biHeight > 0 ? rows - 1 - y : y;
        std::memcpy(bits.data() + static_cast<size_t>(dst) * stride, src.constScanLine(y), rowBytes);
    }
    // The depth is 16, 24 or 32 here, so Set reads no colour table behind h.
    return Set(&h, bits.data());
}
