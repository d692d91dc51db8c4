// The nine panes of the main dialog: default and stored layouts, and their pixel
// rectangles in the dialog's client area.
#pragma once

#include "core/gui/KxGdi.h"
#include "site/settings/Settings.h"

// Pane numbers (record order).
enum : int {
    PANE_SENSOR_PROPERTY = 0,
    PANE_WHOLE_MAP = 1,
    PANE_ZOOM_MAP = 2,
    PANE_EVENT_LIST = 3,
    PANE_TROUBLE_LIST = 4,
    PANE_VIDEO_MAIN = 5,
    PANE_VIDEO_NAVIGATE = 6,
    PANE_VIDEO_LIST = 7,
    PANE_TOOLBAR = 8,
};

// View command of each pane, in record order.
extern const int kPaneViewCommand[kControlPaneCount];
// The order in which Reposition moves the panes.
extern const int kPaneRepositionOrder[kControlPaneCount];

void LoadDefaultLayout(CONTROL_LAYOUT layouts[kControlPaneCount]);
// Defaults, then the stored values; stored fractions are brought into 0..1 (a value
// that is not a number keeps its default).
void LoadLayout(CSettings& settings, CONTROL_LAYOUT layouts[kControlPaneCount]);
BOOL SaveLayout(CSettings& settings, const CONTROL_LAYOUT layouts[kControlPaneCount]);

// Fractions of a client area of w x h in pixels, each truncated toward zero.
RECT LayoutToPixels(const CONTROL_LAYOUT& layout, int w, int h);
// A pane's pixel rectangle as fractions (a zero-sized client keeps layout as it is).
void PixelsToLayout(const RECT& rect, int w, int h, BOOL visible, CONTROL_LAYOUT& layout);
