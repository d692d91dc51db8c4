// An off-screen picture with its own painter: drawn into (also from a worker thread,
// hence a QImage and never a QPixmap), copied to the screen in one go, and handed over
// as a DIB.
#pragma once

#include "core/gui/KxGdi.h"

#include <QImage>

#include <memory>

class CKxImageDIB;
class QPainter;

class CKxMemoryDC
{
public:
    CKxMemoryDC();
    virtual ~CKxMemoryDC();
    CKxMemoryDC(const CKxMemoryDC&) = delete;
    CKxMemoryDC& operator=(const CKxMemoryDC&) = delete;

    // Rebuilds the picture when the size differs, then fills all of it. Always TRUE.
    BOOL Create(int cx, int cy, COLORREF fill);
    // Takes the picture of the bitmap at its size, also when that is the current size.
    // copy keeps the caller's image untouched (a converted copy is drawn on); without copy
    // the image itself is taken over. FALSE for a null image.
    BOOL Create(const QImage& bitmap, BOOL copy);
    BOOL Create(QImage&& bitmap);
    // Ends painting and drops the picture; no DC until the next Create.
    virtual BOOL DeleteDC();
    // A 24-bit copy of the whole picture.
    BOOL GetImage(CKxImageDIB& image);

    // The painter on the picture; NULL while there is no DC.
    QPainter* GetPainter() const { return m_pPainter.get(); }
    const QImage& GetBitmap() const { return m_bitmap; }
    BOOL IsValid() const { return m_pPainter != nullptr; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }

    void FillSolidRect(const RECT& rect, COLORREF colour);
    void FillSolidRect(const RECT& rect, const QColor& colour);
    // Copies (xSrc, ySrc, cx, cy) of the picture to (x, y) of the target.
    BOOL BitBlt(QPainter* target, int x, int y, int cx, int cy, int xSrc, int ySrc) const;

private:
    void Attach(QImage&& image, bool attached);

    int m_nWidth;
    int m_nHeight;
    QImage m_bitmap;
    std::unique_ptr<QPainter> m_pPainter;
};
