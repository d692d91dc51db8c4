// The pictures the sensor property pane shows of a sensor's own area: redrawn whole when
// a parameter changes, with targets drawn on top until the next redraw. A sensor's
// picture is drawn when it is first read (a site of thousands shows a few of them);
// the targets drawn before are kept and painted then, so the first picture is the one
// an early drawing would have made.
#pragma once

#include "core/gui/KxMemoryDC.h"
#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/kxs/KxKxsTypes.h"

#include <vector>

class CBorderKXS;

// A target dot kept for a picture that is drawn later.
struct SURFACE_DOT
{
    int x;
    int y;
    COLORREF colour;
};

// A sensor's picture that is drawn when it is first read, with the target dots kept
// until they are painted. Read it through this class (GetBitmap, GetImage, BitBlt,
// GetPainter), not through CKxMemoryDC.
class CSensorSurface : public CKxMemoryDC
{
public:
    static constexpr int kSize = 200;
    // Targets kept before they are painted anyway.
    static constexpr size_t kMaxPendingDots = 512;

    // The picture with every target drawn so far.
    const QImage& GetBitmap() const;
    BOOL GetImage(CKxImageDIB& image);
    BOOL BitBlt(QPainter* target, int x, int y, int cx, int cy, int xSrc, int ySrc) const;
    QPainter* GetPainter() const;
    // Draws the picture when it is owed, then paints the kept dots.
    void Flush() const;

protected:
    // Draws the picture when there is none or it is out of date, without the dots.
    virtual void Refresh() const = 0;
    // The size a target is placed in: the picture's, kSize before the first.
    int PlacedWidth() const { return IsValid() ? GetWidth() : kSize; }
    int PlacedHeight() const { return IsValid() ? GetHeight() : kSize; }
    // Keeps a dot for the picture, painted at the next read or when too many are kept.
    void Keep(int x, int y, COLORREF colour);
    void DropKept() const { m_pending.clear(); }

private:
    mutable std::vector<SURFACE_DOT> m_pending;
};

// A TQM sensor's line across the picture, alarms as dots along it by distance. Until the
// picture is first read it is not drawn and IsValid is FALSE; once drawn, a target goes
// straight onto it.
class CSurfaceTQM : public CSensorSurface
{
public:
    CSurfaceTQM();
    // Recreates the picture at w x h and draws the line.
    virtual void Render(int w, int h);
    void SetRange(double range);
    void SetAngle(double angle);
    // The picture drawn again at kSize, its targets gone.
    void Redraw();
    // Distance 0 lies on the sensor's end of the line, the range on the other end.
    void DrawTarget(double distance, COLORREF colour);

    double GetRange() const { return m_dRange; }
    double GetAngle() const { return m_dAngle; }

protected:
    // Draws the picture when there is none yet (targets are kept only then).
    void Refresh() const override;

private:
    void RenderCurrent();
    void Draw(int w, int h);

    double m_dRange = 100.0;
    double m_dScale = 1.0;
    double m_dDegree;
    double m_dAngle = 0.0;
};

// A KXS sensor: five range rings with a cross, its border, Doppler sectors and hidden
// zones; targets as dots at their angle and distance.
//
// Target dots are kept and painted when the picture is next read, so a busy site does
// not touch 500 pictures for every target while one pane shows one of them; the picture
// itself is drawn then, the first time or again when a setting changed. Call GetBitmap
// again after drawing rather than keeping its reference.
class CSurfaceKXS : public CSensorSurface
{
public:
    CSurfaceKXS();
    virtual void Render(int w, int h);
    void SetRange(double range);
    // The pointed-to data stays the caller's and must outlive the view (null: none).
    void SetBorder(const CBorderKXS* border);
    void SetHiddenZones(const KXS_HZ_ARRAY* zones);
    void SetDoplerSectors(const DOPLER_MASK* sectors);
    void SetAzimuthOffset(double offset);
    // Range, border and azimuth offset at once, drawn once (a site load sets all three).
    void SetGeometry(double range, const CBorderKXS* border, double offset);
    // The picture drawn again at kSize, its targets gone.
    void Redraw();
    // The angle as given (no azimuth offset), counter-clockwise from the right.
    void DrawTarget(double angle, double distance, COLORREF colour);
    // A 10-degree hatched sector over the whole picture around angle.
    void DrawSector(double angle, COLORREF colour);

    double GetRange() const { return m_dRange; }
    double GetAzimuthOffset() const { return m_dAzimuthOffset; }

protected:
    // Draws the picture when there is none or a setting changed since.
    void Refresh() const override;

private:
    void Draw(int w, int h);
    // A setting changed: the picture is drawn again when read, without the dots so far.
    void Stale();

    double m_dRange = 100.0;
    double m_dScale = 1.0;
    double m_dDegree;
    mutable bool m_bStale = true; // a setting changed since the picture was drawn (or none is)
    const CBorderKXS* m_pBorder = nullptr;
    const KXS_HZ_ARRAY* m_pHiddenZones = nullptr;
    const DOPLER_MASK* m_pDoplerSectors = nullptr;
    double m_dAzimuthOffset = 0.0;
};
