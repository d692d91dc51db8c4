// A device-independent bitmap kept as one complete packed bitmap file under its own
// lock: video frames, previews, snapshots and the map image for the report store.
#pragma once

#include "core/base/KxSync.h"
#include "core/gui/KxGdi.h"

#include <QImage>

#include <cstddef>

class QPainter;

class CKxImageDIB
{
public:
    CKxImageDIB();
    virtual ~CKxImageDIB();
    CKxImageDIB(const CKxImageDIB&) = delete;
    CKxImageDIB& operator=(const CKxImageDIB&) = delete;

    // Copies the header, the colour table that follows it (4 x 2^bpp bytes up to 8 bits
    // per pixel) and the bits; NULL bits give an image of zeros. A biSizeImage of 0 is
    // computed from width, height and depth; a size too small for them is refused.
    BOOL Set(const BITMAPINFOHEADER* header, const void* bits);
    BOOL Update(const BITMAPINFOHEADER* header, const void* bits) { return Set(header, bits); }
    // With a format (16, 24 or 32 bits per pixel) the picture is scaled to its size and
    // stored in it; without one it is stored as a bottom-up 24-bit image of its own size.
    BOOL SetFromBitmap(const QImage& bitmap, const BITMAPINFOHEADER* format);
    // A whole bitmap file in memory, every field checked against the bytes there.
    BOOL LoadFromMemory(const void* data, size_t size);
    // NULL rect: the image's own size at (0, 0). Stretched, or at natural size centred in
    // the rectangle; flip draws it upside down. FALSE when empty or nothing was drawn.
    BOOL Draw(QPainter* dc, const RECT* rect, BOOL stretch, BOOL flip);
    // A deep copy as a top-down QImage (null when empty); the out-pointers receive the
    // internal header and bits, valid while no other thread changes the image.
    QImage CreateBitmap(BITMAPINFOHEADER** header, void** bits);
    void Free();

    BOOL IsEmpty() const;
    // Bytes of the packed block (its file-size field), 0 when empty.
    size_t GetSize() const;
    const CKxCriticalSection& GetLock() const { return m_cs; }

    // A top-down view of packed bits (shared where the format allows, else a copy);
    // null for what cannot be shown. flip turns the rows over.
    static QImage ToQImage(const BITMAPINFOHEADER* header, const void* bits, bool flip);

    // Read directly by the report store: keep the order.
    BYTE* m_pBuffer;            // the packed file: file header, info header, colours, bits
    BITMAPINFOHEADER* m_pInfo;  // m_pBuffer + 14
    BYTE* m_pBits;              // the first pixel byte
    CKxCriticalSection m_cs;

private:
    BOOL SetLocked(const BITMAPINFOHEADER* header, const void* bits);
};
