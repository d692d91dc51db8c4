// The pictures the sensor property pane shows of a sensor's own area: redrawn whole when
// a parameter changes, with targets drawn on top until the next redraw. A picture is
// drawn only when it is read (a site of thousands shows a few of them) and kept only
// while a view shows it; the most recent targets are kept apart, so a view shown anew
// draws them again.
#pragma once

#include "core/gui/KxMemoryDC.h"
#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/kxs/KxKxsTypes.h"

#include <cstdint>
#include <vector>

class CBorderKXS;

// A target's dot or a hatched sector kept for the picture, in 8 bytes: a site keeps
// hundreds for each of thousands of sensors.
struct SURFACE_DOT
{
    int16_t x; // a sector: its middle angle in 1/16 degree, 0 to 5759
    int16_t y;
    uint32_t colour : 24;
    uint32_t sector : 1;
};

// A sensor's picture, drawn when read, with the marks drawn since the last redraw kept
// to paint. While a view shows it (Show to Hide) the picture is kept and every mark goes
// into it; with none, there is no picture but the most recent kKeptDots marks, and one
// drawn for a read is freed at the next change. Read it through this class
// (GetBitmap, GetImage, BitBlt, GetPainter), not through CKxMemoryDC.
class CSensorSurface : public CKxMemoryDC
{
public:
    static constexpr int kSize = 200;
    // The marks kept to draw a picture anew; the older ones are only in a shown picture.
    static constexpr size_t kKeptDots = 512;

    // Views that show the picture; each Show has its Hide.
    void Show() { ++m_nShown; }
    void Hide();
    bool IsShown() const { return m_nShown > 0; }
    // The picture freed unless a view shows it; it is drawn again when read.
    void ReleaseUnshown();
    size_t GetKeptCount() const { return m_kept.size(); }

    // The picture with every kept mark drawn.
    const QImage& GetBitmap() const;
    BOOL GetImage(CKxImageDIB& image);
    BOOL BitBlt(QPainter* target, int x, int y, int cx, int cy, int xSrc, int ySrc) const;
    QPainter* GetPainter() const;
    // Draws the picture when it is owed, then paints the marks not in it yet.
    void Flush() const;

    // The picture at w x h with its background only, drawn when next read.
    virtual void Render(int w, int h);
    // The picture drawn again at kSize, its targets gone.
    void Redraw() { Render(kSize, kSize); }

protected:
    // Creates the picture at w x h and draws its background.
    virtual void DrawBackground(int w, int h) = 0;
    // The size a mark is placed in.
    int PlacedWidth() const { return m_nPlacedWidth; }
    int PlacedHeight() const { return m_nPlacedHeight; }
    // A target's dot (radius 2) at (x, y) of the placed size; one that misses it is not kept.
    void Keep(int x, int y, COLORREF colour);
    // A 10-degree hatched sector over the whole picture around angle.
    void KeepSector(double angle, COLORREF colour);
    // A setting changed: the picture is drawn again when read, without the marks so far.
    void Stale();

private:
    void Add(SURFACE_DOT dot);
    // The kept marks that the picture lacks.
    size_t Unpainted() const { return m_bStale || !IsValid() ? m_kept.size() : m_nUnpainted; }

    std::vector<SURFACE_DOT> m_kept; // oldest first, from m_nFirst once full
    size_t m_nFirst = 0;
    mutable size_t m_nUnpainted = 0; // the newest kept marks not painted yet
    mutable bool m_bStale = true;    // the picture does not match the settings (or there is none)
    int m_nShown = 0;
    int m_nPlacedWidth = kSize;
    int m_nPlacedHeight = kSize;
};

// A TQM sensor's line across the picture, alarms as dots along it by distance.
class CSurfaceTQM : public CSensorSurface
{
public:
    CSurfaceTQM();
    void SetRange(double range);
    void SetAngle(double angle);
    // Distance 0 lies on the sensor's end of the line, the range on the other end.
    void DrawTarget(double distance, COLORREF colour);

    double GetRange() const { return m_dRange; }
    double GetAngle() const { return m_dAngle; }

protected:
    void DrawBackground(int w, int h) override;

private:
    double m_dRange = 100.0;
    double m_dScale = 1.0;
    double m_dDegree;
    double m_dAngle = 0.0;
};

// A KXS sensor: five range rings with a cross, its border, Doppler sectors and hidden
// zones; targets as dots at their angle and distance.
//
// Targets are kept and painted when the picture is next read, so a busy site does not
// touch 500 pictures for every target while one pane shows one of them; the picture
// itself is drawn then, the first time or again when a setting changed. Call GetBitmap
// again after drawing rather than keeping its reference.
class CSurfaceKXS : public CSensorSurface
{
public:
    CSurfaceKXS();
    void SetRange(double range);
    // The pointed-to data stays the caller's and must outlive the view (null: none).
    void SetBorder(const CBorderKXS* border);
    void SetHiddenZones(const KXS_HZ_ARRAY* zones);
    void SetDoplerSectors(const DOPLER_MASK* sectors);
    void SetAzimuthOffset(double offset);
    // Range, border and azimuth offset at once, drawn once (a site load sets all three).
    void SetGeometry(double range, const CBorderKXS* border, double offset);
    // The angle as given (no azimuth offset), counter-clockwise from the right.
    void DrawTarget(double angle, double distance, COLORREF colour);
    // A 10-degree hatched sector over the whole picture around angle.
    void DrawSector(double angle, COLORREF colour);

    double GetRange() const { return m_dRange; }
    double GetAzimuthOffset() const { return m_dAzimuthOffset; }

protected:
    void DrawBackground(int w, int h) override;

private:
    double m_dRange = 100.0;
    double m_dScale = 1.0;
    double m_dDegree;
    const CBorderKXS* m_pBorder = nullptr;
    const KXS_HZ_ARRAY* m_pHiddenZones = nullptr;
    const DOPLER_MASK* m_pDoplerSectors = nullptr;
    double m_dAzimuthOffset = 0.0;
};
