#include "core/gui/KxMemoryDC.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"

#include <QPainter>

KX_BUILD_STAMP();

CKxMemoryDC::CKxMemoryDC() : m_nWidth(0), m_nHeight(0) {}

CKxMemoryDC::~CKxMemoryDC()
{
    if (m_pPainter)
        CKxMemoryDC::DeleteDC();
}

BOOL CKxMemoryDC::DeleteDC()
{
    if (m_pPainter)
    {
        CKxLogger::Log(8, KX_INFO, this, "CKxMemoryDC::DeleteDC", "select %016llX", KxPtr(m_pPainter.get()));
        m_pPainter->end();
        m_pPainter.reset();
    }
    if (!m_bitmap.isNull())
    {
        CKxLogger::Log(8, KX_INFO, this, "CKxMemoryDC::DeleteDC", "DeleteObject for %016llX",
                       KxPtr(m_bitmap.constBits()));
        m_bitmap = QImage();
    }
    return TRUE;
}

void CKxMemoryDC::Attach(QImage&& image, bool attached)
{
    if (m_pPainter)
        DeleteDC();
    m_bitmap = std::move(image);
    m_nWidth = m_bitmap.width();
    m_nHeight = m_bitmap.height();
    if (attached)
        CKxLogger::Log(8, KX_INFO, this, "CKxMemoryDC::Create", "attached %016llX handle",
                       KxPtr(m_bitmap.constBits()));
    else
        CKxLogger::Log(8, KX_INFO, this, "CKxMemoryDC::Create", "created %016llX", KxPtr(m_bitmap.constBits()));
    if (m_bitmap.isNull())
        return; // no picture of that size: no DC, as without a desktop
    m_pPainter = std::make_unique<QPainter>();
    if (!m_pPainter->begin(&m_bitmap))
    {
        m_pPainter.reset();
        return;
    }
    CKxLogger::Log(8, KX_INFO, this, "CKxMemoryDC::Create", "select return %016llX", KxPtr(m_pPainter.get()));
}

BOOL CKxMemoryDC::Create(int cx, int cy, COLORREF fill)
{
    if (!m_pPainter || cx != m_nWidth || cy != m_nHeight)
    {
        Attach(QImage(cx > 0 ? cx : 0, cy > 0 ? cy : 0, QImage::Format_RGB32), false);
        // The size asked for, also when no picture of it could be made.
        m_nWidth = cx;
        m_nHeight = cy;
    }
    if (m_pPainter)
        m_pPainter->fillRect(0, 0, m_nWidth, m_nHeight, KxColor(fill));
    return TRUE;
}

BOOL CKxMemoryDC::Create(const QImage& bitmap, BOOL copy)
{
    if (bitmap.isNull())
        return FALSE;
    // Even at the current size the new picture is taken: a reloaded map of the same
    // size must show.
    QImage image = bitmap.convertToFormat(QImage::Format_RGB32);
    if (copy && image.constBits() == bitmap.constBits())
        image = bitmap.copy(); // same format: a copy of our own to draw on
    Attach(std::move(image), !copy);
    return TRUE;
}

BOOL CKxMemoryDC::Create(QImage&& bitmap)
{
    if (bitmap.isNull())
        return FALSE;
    if (bitmap.format() != QImage::Format_RGB32 && bitmap.format() != QImage::Format_ARGB32_Premultiplied)
        bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    Attach(std::move(bitmap), true);
    return TRUE;
}

BOOL CKxMemoryDC::GetImage(CKxImageDIB& image)
{
    if (m_bitmap.isNull())
        return FALSE;
    // Read while the painter stays on the picture: the copy only reads it, and ending and
    // beginning again would drop the pen, brush, font and transform the caller set up.
    return image.SetFromBitmap(m_bitmap, nullptr);
}

void CKxMemoryDC::FillSolidRect(const RECT& rect, COLORREF colour)
{
    FillSolidRect(rect, KxColor(colour));
}

void CKxMemoryDC::FillSolidRect(const RECT& rect, const QColor& colour)
{
    if (m_pPainter)
        m_pPainter->fillRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, colour);
}

BOOL CKxMemoryDC::BitBlt(QPainter* target, int x, int y, int cx, int cy, int xSrc, int ySrc) const
{
    if (!target || !target->isActive() || m_bitmap.isNull())
        return FALSE;
    target->drawImage(QPoint(x, y), m_bitmap, QRect(xSrc, ySrc, cx, cy));
    return TRUE;
}
