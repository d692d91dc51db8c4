/*
 * Paints a window's latest video frame, keeping a private copy between paints. OnPaint first has
 * UpdateDirectDrawVideoDIB refresh m_Surface from the image that the subclass supplies, then has
 * DisplayFrame draw it and the caption. When no image is supplied, the surface from the last paint
 * is drawn again. OnSize has to come before painting, since it sets the client area, and it also
 * drops the surface.
 */
#include "video/display/KxDirectDrawVideo.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <QPainter>
#include <QWidget>

#include <cstring>

KX_BUILD_STAMP();

namespace {

// 24-bit rows into a 32-bit surface, either row order.
void CopyBGR24(const BYTE* bits, int w, int h, bool bottomUp, QImage& out)
{
    // Rows are padded to four bytes as usual in a DIB, so w * 3 would not do as the step: 5 pixels
    // take 15 bytes in a row of 16.
    const size_t stride = DibStride(w, 24);
    for (int y = 0; y < h; ++y)
    {
        // A bottom-up image stores its last row first: with h = 480, output row 0 reads stored row
        // 479.
        const BYTE* s = bits + stride * static_cast<size_t>(bottomUp ? h - 1 - y : y);
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Bytes come as blue, green, red: 10 20 30 in hex becomes 0xFF302010.
        for (int x = 0; x < w; ++x, s += 3)
            d[x] = 0xFF000000u | (static_cast<QRgb>(s[2]) << 16) | (static_cast<QRgb>(s[1]) << 8) | s[0];
    }
}

} // namespace

CKxDirectDrawVideo::CKxDirectDrawVideo()
{
    m_szCaption[0] = '\0';
}

CKxDirectDrawVideo::~CKxDirectDrawVideo()
{
    OnDestroy();
}

void CKxDirectDrawVideo::SetCaption(const char* text, const QFont* font, COLORREF colour)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n > sizeof m_szCaption - 1)
    {
        // With 258 ASCII bytes and then a two-byte character, n starts at 259, inside that
        // character, and steps back to 258, dropping it whole.
        n = sizeof m_szCaption - 1;
        // Back to the start of the character the cut falls in.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n)
        std::memcpy(m_szCaption, text, n);
    m_szCaption[n] = '\0';
    m_bFont = font != nullptr;
    if (font)
        m_Font = *font;
    m_crCaption = colour;
}

BOOL CKxDirectDrawVideo::OnSize(QWidget* window)
{
    return window ? OnSize(window->width(), window->height()) : FALSE;
}

BOOL CKxDirectDrawVideo::OnSize(int width, int height)
{
    OnDestroy();
    // Negative sizes count as 0.
    m_Client = QSize(width > 0 ? width : 0, height > 0 ? height : 0);
    return TRUE;
}

void CKxDirectDrawVideo::OnDestroy()
{
    m_Surface = QImage();
}

BOOL CKxDirectDrawVideo::OnPaint(QPainter* dc, BOOL stretch)
{
    try
    {
        UpdateDirectDrawVideoDIB();
        // DisplayFrame catches its own exceptions and its result is not passed on, so FALSE comes
        // from the copying step.
        DisplayFrame(dc, stretch);
        return TRUE;
    }
    catch (...)
    {
        KxLogException(0, KX_ERROR, this, "CKxDirectDrawVideo::OnPaint");
        return FALSE;
    }
}

void CKxDirectDrawVideo::UpdateDirectDrawVideoDIB()
{
    CKxImageDIB* dib = GetVideoDIB();
    if (!dib)
        return;
    // Header and pixels must belong to the same frame, so the lock is taken before either is read
    // and held until the copy is done.
    CKxLock lock(dib->GetLock());
    const BITMAPINFOHEADER* h = dib->m_pInfo;
    if (!h || !dib->m_pBits)
        return;
    const int w = h->biWidth;
    // A negative height marks a top-down image; -480 means 480 rows.
    const int rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (m_Surface.width() != w || m_Surface.height() != rows)
    {
        m_Surface = QImage(w, rows, QImage::Format_RGB32);
        // QImage reports a failed allocation by being null, so this must be checked before rows
        // are written.
        if (m_Surface.isNull())
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxDirectDrawVideo::UpdateDirectDrawVideoDIB",
                           "CreateSurface failed with 0x%08X", 0x8007000Eu);
            return;
        }
    }
    if (h->biBitCount == 24 && h->biCompression == BI_RGB)
    {
        CopyBGR24(dib->m_pBits, w, rows, h->biHeight > 0, m_Surface);
        return;
    }
    // Other depths are rare here (snapshots): through the image's own conversion.
    QImage img = CKxImageDIB::ToQImage(h, dib->m_pBits, false);
    if (!img.isNull())
        m_Surface = img.convertToFormat(QImage::Format_RGB32);
}

long CKxDirectDrawVideo::DisplayFrame(QPainter* dc, BOOL stretch)
{
    try
    {
        if (!dc || !dc->isActive())
            return 0;
        const QRect client(QPoint(0, 0), m_Client);
        if (stretch)
        {
            // Stretched mode paints black without a frame and goes on to the caption, unlike the
            // centred mode below.
            if (m_Surface.isNull())
                dc->fillRect(client, Qt::black);
            else
            {
                const bool smooth = dc->testRenderHint(QPainter::SmoothPixmapTransform);
                dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
                dc->drawImage(client, m_Surface);
                dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            }
        }
        else
        {
            if (m_Surface.isNull())
                return 0; // nothing at all, no caption either
            // Centred, and clipped to the client area in both directions.
            const QPoint at((m_Client.width() - m_Surface.width()) / 2, (m_Client.height() - m_Surface.height()) / 2);
            // The black fill covers the borders round a smaller frame: 640 in a width of 800
            // leaves 80 on each side. A larger one gets a negative offset, 640 in 400 starting at
            // -120, hence the clip.
            dc->fillRect(client, Qt::black);
            dc->save();
            dc->setClipRect(client);
            dc->drawImage(at, m_Surface);
            dc->restore();
        }
        if (m_szCaption[0])
        {
            // The caller's font, pen and background mode are put back afterwards.
            dc->save();
            if (m_bFont)
                dc->setFont(m_Font);
            dc->setPen(KxColor(m_crCaption));
            dc->setBackgroundMode(Qt::TransparentMode);
            dc->drawText(client, Qt::AlignBottom | Qt::AlignHCenter | Qt::TextSingleLine,
                         QString::fromUtf8(m_szCaption));
            dc->restore();
        }
        return 0;
    }
    catch (...)
    {
        KxLogException(0, KX_ERROR, this, "CKxDirectDrawVideo::DisplayFrame");
        return static_cast<long>(0x80000000L);
    }
}
