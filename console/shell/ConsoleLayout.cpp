/*
 * Converts pane positions between fractions of the client area and pixels, and loads and saves the
 * fractions through CSettings. Fractions let one stored layout fit different dialog sizes. Loading
 * repairs bad stored values, since the pixel conversion checks nothing itself.
 */
#include "console/shell/ConsoleLayout.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

const int kPaneViewCommand[kControlPaneCount] = {32816, 32810, 32811, 32813, 32812, 32814, 32817, 32815, 59392};
const int kPaneRepositionOrder[kControlPaneCount] = {
    PANE_TOOLBAR,    PANE_VIDEO_NAVIGATE, PANE_SENSOR_PROPERTY, PANE_TROUBLE_LIST, PANE_EVENT_LIST,
    PANE_VIDEO_MAIN, PANE_VIDEO_LIST,     PANE_WHOLE_MAP,       PANE_ZOOM_MAP,
};

namespace {

double Fraction(double stored, double fallback)
{
    // NaN fails both comparisons below and would pass through; infinities also take the fallback
    // instead of being clamped.
    if (!std::isfinite(stored))
        return fallback;
    return stored < 0 ? 0 : stored > 1 ? 1 : stored;
}

} // namespace

void LoadDefaultLayout(CONTROL_LAYOUT layouts[kControlPaneCount])
{
    for (int i = 0; i < kControlPaneCount; ++i) {
        layouts[i] = kControlPanes[i].layout;
        layouts[i].visible = 1;
    }
}

void LoadLayout(CSettings& settings, CONTROL_LAYOUT layouts[kControlPaneCount])
{
    // Defaults go in first, so a value that ReadLayout leaves alone is already usable.
    LoadDefaultLayout(layouts);
    settings.ReadLayout(layouts);
    for (int i = 0; i < kControlPaneCount; ++i) {
        const CONTROL_LAYOUT& d = kControlPanes[i].layout;
        CONTROL_LAYOUT& l = layouts[i];
        l.left = Fraction(l.left, d.left);
        l.right = Fraction(l.right, d.right);
        l.top = Fraction(l.top, d.top);
        l.bottom = Fraction(l.bottom, d.bottom);
        l.visible = l.visible ? 1 : 0;
    }
}

BOOL SaveLayout(CSettings& settings, const CONTROL_LAYOUT layouts[kControlPaneCount])
{
    return settings.WriteLayout(layouts);
}

RECT LayoutToPixels(const CONTROL_LAYOUT& l, int w, int h)
{
    RECT r;
    // With w = 1001 and left = 0.5 the product 500.5 becomes pixel 500.
    r.left = static_cast<LONG>(w * l.left);
    r.top = static_cast<LONG>(h * l.top);
    r.right = static_cast<LONG>(w * l.right);
    r.bottom = static_cast<LONG>(h * l.bottom);
    return r;
}

void PixelsToLayout(const RECT& rect, int w, int h, BOOL visible, CONTROL_LAYOUT& l)
{
    // Set before the size check, so visibility is recorded even for an empty client.
    l.visible = visible ? 1 : 0;
    if (w <= 0 || h <= 0)
        return;
    l.left = static_cast<double>(rect.left) / w;
    l.right = static_cast<double>(rect.right) / w;
    l.top = static_cast<double>(rect.top) / h;
    l.bottom = static_cast<double>(rect.bottom) / h;
}
