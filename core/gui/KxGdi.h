// The drawing-side records the site files and the image holders are written in:
// rectangles, points and the packed bitmap headers, little-endian and unaligned.
#pragma once

#include "platform/WinTypes.h"

#include <QColor>
#include <QPoint>
#include <QRect>

#include <cstdint>

struct RECT
{
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

struct POINT
{
    LONG x = 0;
    LONG y = 0;
};

// Qt's rectangles keep the inclusive right and bottom; RECT's are exclusive.
inline QRect ToQRect(const RECT& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}
inline RECT ToRECT(const QRect& r)
{
    RECT out;
    out.left = r.left();
    out.top = r.top();
    out.right = r.left() + r.width();
    out.bottom = r.top() + r.height();
    return out;
}
inline QColor KxColor(COLORREF c)
{
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

enum : DWORD { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

// The headers lie at odd offsets inside a packed bitmap block, so they carry no
// alignment of their own.
#pragma pack(push, 1)
struct BITMAPFILEHEADER
{
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};

struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // positive: bottom-up rows; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD
{
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
#pragma pack(pop)

static_assert(sizeof(BITMAPFILEHEADER) == 14, "file header is 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "information header is 40 bytes");

// Bytes of one row of pixels, padded to 4; 0 for an impossible width.
inline DWORD DibStride(LONG width, int bitCount)
{
    if (width <= 0 || bitCount <= 0 || bitCount > 32)
        return 0;
    unsigned long long bits = static_cast<unsigned long long>(width) * static_cast<unsigned>(bitCount);
    unsigned long long bytes = ((bits + 31) / 32) * 4;
    return bytes > 0x7FFFFFFFull ? 0 : static_cast<DWORD>(bytes);
}
