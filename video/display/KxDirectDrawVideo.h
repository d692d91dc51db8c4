// Shows the latest video frame of a window: the frame is copied into a frame surface
// (a 32-bit QImage) under the frame's lock, then painted outside it, stretched over the
// client area or centred and clipped, with a one-line caption at the bottom centre.
// Surface loss and restore have no counterpart with QPainter; the display cannot be
// lost, so that path is gone.
#pragma once

#include "core/gui/KxImageDIB.h"

#include <QFont>
#include <QImage>
#include <QSize>

class QPainter;
class QWidget;

class CKxDirectDrawVideo
{
public:
    CKxDirectDrawVideo();
    virtual ~CKxDirectDrawVideo();
    CKxDirectDrawVideo(const CKxDirectDrawVideo&) = delete;
    CKxDirectDrawVideo& operator=(const CKxDirectDrawVideo&) = delete;

    // At most 259 bytes of the text, never cutting a UTF-8 character; a null font keeps
    // the painter's.
    void SetCaption(const char* text, const QFont* font, COLORREF colour);
    const char* GetCaptionText() const { return m_szCaption; }
    // The client size to paint; a window's own size, or any size (offscreen tests).
    BOOL OnSize(QWidget* window);
    BOOL OnSize(int width, int height);
    // Copies the frame in, draws it with the caption. FALSE only from the exception path.
    BOOL OnPaint(QPainter* dc, BOOL stretch);
    void OnDestroy();
    // The frame into the frame surface (re-made when the frame's size changes).
    void UpdateDirectDrawVideoDIB();
    // 0 when done; 0x80000000 from the exception path.
    long DisplayFrame(QPainter* dc, BOOL stretch);

    // The frame to show.
    virtual CKxImageDIB* GetVideoDIB() = 0;

    const QImage& GetFrameSurface() const { return m_Surface; }
    QSize GetClientSize() const { return m_Client; }

private:
    QSize m_Client;
    QImage m_Surface; // Format_RGB32, the frame's size; null when none
    char m_szCaption[260];
    QFont m_Font;
    bool m_bFont = false;
    COLORREF m_crCaption = 0;
};
