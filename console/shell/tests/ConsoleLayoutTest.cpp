/*
 * Checks how pane positions, kept as fractions of the window, are read from a settings store,
 * written back and turned into pixels. The tests that need a store each open a fresh registry file
 * in a temporary directory, so nothing carries over between them. Defaults fill in whatever the
 * store lacks or holds as a non-number.
 */
#include "console/shell/ConsoleLayout.h"

#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

KX_BUILD_STAMP();

namespace {

struct Store
{
    // Declared before settings, whose path is built from it; destruction runs the other way, so
    // the settings go before their directory.
    plat::TempDir dir;
    CSettings settings{plat::JoinPath(dir.Path(), "registry.dat")};
    Store() { EXPECT_TRUE(settings.Create(settings::kKeyName)); }
};

} // namespace

TEST(ConsoleLayout, DefaultsOnAnEmptyStore)
{
    CKxLogCapture::Silence();
    Store s;
    CONTROL_LAYOUT l[kControlPaneCount];
    LoadLayout(s.settings, l);
    EXPECT_DOUBLE_EQ(l[PANE_VIDEO_MAIN].left, 0.5);
    EXPECT_DOUBLE_EQ(l[PANE_VIDEO_MAIN].bottom, 0.6);
    EXPECT_DOUBLE_EQ(l[PANE_TOOLBAR].bottom, 0.063);
    EXPECT_DOUBLE_EQ(l[PANE_WHOLE_MAP].top, 0.063);
    for (const CONTROL_LAYOUT& p : l)
        EXPECT_EQ(p.visible, 1);
}

TEST(ConsoleLayout, StoredFractionsAreClampedAndNonNumbersKeepTheDefault)
{
    Store s;
    // The first two are out of range and get clamped to 0 and 1. Infinity is treated like NaN and
    // yields the default, not the nearest bound.
    const double bad[4] = {-0.5, 7.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
    ASSERT_TRUE(s.settings.WriteRect("CONTROL_ZOOM_MAP", bad));
    ASSERT_TRUE(s.settings.WriteInt("CONTROL_ZOOM_MAP_VISIBLE", 5));
    CONTROL_LAYOUT l[kControlPaneCount];
    LoadLayout(s.settings, l);
    EXPECT_DOUBLE_EQ(l[PANE_ZOOM_MAP].left, 0.0);
    EXPECT_DOUBLE_EQ(l[PANE_ZOOM_MAP].right, 1.0);
    EXPECT_DOUBLE_EQ(l[PANE_ZOOM_MAP].top, 0.0);    // default of ZOOM_MAP
    EXPECT_DOUBLE_EQ(l[PANE_ZOOM_MAP].bottom, 0.35); // default
    EXPECT_EQ(l[PANE_ZOOM_MAP].visible, 1);
}

TEST(ConsoleLayout, SavedPixelsComeBackWithinAPixelAndHiddenStaysHidden)
{
    Store s;
    CONTROL_LAYOUT l[kControlPaneCount];
    LoadDefaultLayout(l);
    // With these sizes fractions fall between pixels: 0.5 of 1277 is 638.5, cut to 638. The
    // fraction read back may therefore differ from the default by less than 1/1277, yet must give
    // pixel 638 again.
    const int w = 1277, h = 1021;
    for (int i = 0; i < kControlPaneCount; ++i)
        PixelsToLayout(LayoutToPixels(l[i], w, h), w, h, i != PANE_TROUBLE_LIST, l[i]);
    ASSERT_TRUE(SaveLayout(s.settings, l));
    CONTROL_LAYOUT back[kControlPaneCount];
    LoadLayout(s.settings, back);
    for (int i = 0; i < kControlPaneCount; ++i) {
        const CONTROL_LAYOUT& d = kControlPanes[i].layout;
        EXPECT_LT(std::fabs(back[i].left - d.left), 1.0 / w);
        EXPECT_LT(std::fabs(back[i].bottom - d.bottom), 1.0 / h);
        EXPECT_EQ(back[i].visible, i != PANE_TROUBLE_LIST ? 1 : 0);
        const RECT a = LayoutToPixels(back[i], w, h), b = LayoutToPixels(d, w, h);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.bottom, b.bottom);
    }
}

TEST(ConsoleLayout, PixelsTruncateTowardZero)
{
    CONTROL_LAYOUT l;
    l.left = 0.35;
    l.right = 0.5;
    l.top = 0.063;
    l.bottom = 0.35;
    // Rounding to nearest would make 63 of 62.937 and 350 of 349.65, so top and bottom tell
    // truncation from rounding.
    const RECT r = LayoutToPixels(l, 1001, 999);
    EXPECT_EQ(r.left, 350);   // 350.35
    EXPECT_EQ(r.right, 500);  // 500.5
    EXPECT_EQ(r.top, 62);     // 62.937
    EXPECT_EQ(r.bottom, 349); // 349.65
}
