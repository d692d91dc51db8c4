// The base of every site-map window: the view transform between map coordinates and
// client pixels, the back buffer the paint copies, and the background drawing thread
// that renders the picture at the current view. The site's objects are drawn on top
// by the derived windows through OnDraw and OnDrawBackground.
#pragma once

#include "map/KxUIMapBackground.h"
#include "map/KxUIMapView.h"

#include <QWidget>

class CKxUIMapWnd : public QWidget
{
public:
    CKxUIMapWnd();
    ~CKxUIMapWnd() override;

    // A child of parent at (x, y, cx, cy), hidden until the caller shows it; starts the
    // drawing thread and requests the first rendering. FALSE (logged) without a
    // background or when the thread cannot start.
    virtual BOOL Create(QWidget* parent, CKxUIMapBackground* background, int x, int y, int cx, int cy);

    // Foreground drawing on the paint's painter, after the back buffer; empty here.
    virtual void OnDraw(QPainter* dc);
    // Extra background drawn into the back buffer when a new rendering arrived; empty here.
    virtual void OnDrawBackground(QPainter* dc);
    // Called on every change of origin, zoom, world width or size: asks the thread for
    // a new rendering.
    virtual void OnChangeViewParams();

    // The transform at this moment (client size, background, origin, zoom).
    CKxUIMapView GetView() const;
    RECT GetViewRect() const { return GetView().GetViewRect(); }
    POINT MapToPixel(const CKxDPoint& p) const { return GetView().MapToPixel(p); }
    CKxDPoint PixelToMap(const POINT& p) const { return GetView().PixelToMap(p); }
    RECT MapRectToPixel(const CKxDRect& r) const { return GetView().MapRectToPixel(r); }
    CKxDRect PixelRectToMap(const RECT& r) const { return GetView().PixelRectToMap(r); }
    SIZE MapSizeToPixel(double width, double height) const { return GetView().MapSizeToPixel(width, height); }
    void WorldToMapSize(double width, double height, double& mapWidth, double& mapHeight) const
    {
        GetView().WorldToMapSize(width, height, mapWidth, mapHeight);
    }
    double GetPixelsPerUnit() const { return GetView().GetPixelsPerUnit(); }

    void SetOrigin(double x, double y);
    void CenterOn(const CKxDPoint& p);
    // z <= 0 is ignored; anchor null means the centre of the view rectangle.
    void SetZoom(double z, const CKxDPoint* anchor);
    double GetZoom() const { return m_dZoom; }
    double GetOriginX() const { return m_dOriginX; }
    double GetOriginY() const { return m_dOriginY; }
    double GetWorldWidth() const { return m_dWorldWidth; }

    // What paint does: the back buffer, then OnDraw. For pictures outside a paint.
    void PaintClient(QPainter* dc);
    const CKxMemoryDC& GetBackBuffer() const { return m_BackBuffer; }
    CKxUIMapBackgroundThread& GetBackgroundThread() { return m_BackgroundDrawThread; }
    bool IsCreated() const { return m_bCreated; }

protected:
    // The thread's notification: copies the rendering without waiting. 1 when copied,
    // 0 when it was busy (the next notification brings the picture).
    virtual int OnWmBackgroundDrawThread();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

    CKxUIMapBackgroundThread m_BackgroundDrawThread;
    CKxMemoryDC m_BackBuffer;
    double m_dOriginX;
    double m_dOriginY;
    double m_dZoom;
    double m_dWorldWidth;

private:
    void SetView(const CKxUIMapView& view);

    bool m_bCreated = false;
};
