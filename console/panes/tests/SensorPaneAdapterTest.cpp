#include "console/panes/PropertySensorWnd.h"
#include "console/panes/SensorPaneAdapter.h"
#include "console/panes/TroubleListWnd.h"
#include "console/panes/tests/FakePaneSensor.h"

#include "core/base/KxLogCapture.h"
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"

#include <gtest/gtest.h>

#include <QToolButton>

#include <utility>
#include <vector>

KX_BUILD_STAMP();

namespace {

// The property frame on a fake site, width x 200 pixels.
struct PaneFrame
{
    FakePaneSite site;
    CPropertySensorFrameWnd frame;
    bool Open(int width)
    {
        if (!frame.Create(nullptr, 0, 0, width, 200))
            return false;
        frame.SetSite(&site);
        frame.SetHost(&site);
        return true;
    }
};

TEST(SensorPaneAdapter, KxsPaneFollowsTheSensorsSwitchesBothWays)
{
    CKxLogCapture::Silence();
    CSensorKXS kxs;
    kxs.SetName("KXS 7");
    CSensorPaneAdapter adapter(&kxs);
    EXPECT_EQ(adapter.GetKind(), IPaneSensor::KIND_KXS);
    EXPECT_EQ(adapter.GetName(), "KXS 7");
    PaneFrame pane;
    ASSERT_TRUE(pane.Open(300));
    CPropertySensorFrameWnd& frame = pane.frame;
    frame.SelectSensor(&adapter);
    EXPECT_EQ(kxs.GetPropertyWnd(), &adapter);
    EXPECT_EQ(adapter.GetPane(), frame.KxsPane());

    // A switch made on the sensor itself shows at its property update, which re-reads the toggles.
    kxs.SwitchHZ(2, TRUE);
    EXPECT_FALSE(frame.KxsPane()->Button(2)->isChecked());
    kxs.UpdateSensorProperty();
    EXPECT_TRUE(frame.KxsPane()->Button(2)->isChecked());

    // The operator's toggle reaches the sensor.
    frame.KxsPane()->Button(0)->click();
    EXPECT_TRUE(kxs.GetHZSwitch(0));
    EXPECT_TRUE(kxs.GetHZSwitch(2));

    // Another kind selected: the KXS sensor no longer calls the pane.
    CSensorTQM tqm;
    CSensorPaneAdapter tqmAdapter(&tqm);
    frame.SelectSensor(&tqmAdapter);
    EXPECT_EQ(kxs.GetPropertyWnd(), nullptr);
    EXPECT_EQ(tqm.GetPropertyWnd(), &tqmAdapter);
}

// The pane was painted once (rings and border) before the sensor reports targets: the
// next paint shows them where the sensor's view draws them.
TEST(SensorPaneAdapter, KxsPaneShowsTheTargetsTheSensorReports)
{
    CKxLogCapture::Silence();
    CSensorKXS kxs;
    kxs.SetName("North");
    kxs.SetRange(100.0);
    kxs.SetHeading(0.0);
    kxs.SetState(1);
    CSensorPaneAdapter adapter(&kxs);
    PaneFrame pane;
    ASSERT_TRUE(pane.Open(230));
    CPropertySensorFrameWnd& frame = pane.frame;
    frame.show();
    frame.SelectSensor(&adapter);
    ASSERT_EQ(frame.KxsPane()->size(), QSize(230, 200));
    // The picture sits right of the 30-pixel button column, 200 x 200 as the view.
    struct Case
    {
        double angle, distance; // as reported: degrees, fraction of the range
        QPoint at;              // the view's (150, 100) and (100, 50), plus the column
    };
    const Case cases[] = {{0.0, 0.5, {180, 100}}, {90.0, 0.5, {130, 50}}};
    const QColor yellow(255, 255, 0);
    QImage before = frame.KxsPane()->grab().toImage();
    for (const Case& c : cases)
        EXPECT_NE(before.pixelColor(c.at), yellow) << c.angle;
    for (const Case& c : cases)
        kxs.OnTarget(0, 0, c.angle, c.distance);
    kxs.CheckState();
    ASSERT_EQ(kxs.GetTargets().size(), 2u);
    frame.UpdateInfo(1);
    const QImage after = frame.KxsPane()->grab().toImage();
    for (const Case& c : cases)
        EXPECT_EQ(after.pixelColor(c.at), yellow) << c.angle;
}

// A KXS sensor's view holds a picture only while the pane holds the sensor: thousands of
// targets before keep none (nor does a trouble tile's copy of it), and the pane shows
// the most recent of them when the sensor is selected.
TEST(SensorPaneAdapter, AKxsViewHasAPictureOnlyWhileThePaneShowsIt)
{
    CKxLogCapture::Silence();
    CSensorKXS kxs;
    kxs.SetRange(100.0);
    kxs.SetState(1);
    CSensorPaneAdapter adapter(&kxs);
    CSensorTQM tqm;
    CSensorPaneAdapter other(&tqm);
    PaneFrame pane;
    ASSERT_TRUE(pane.Open(230));
    CPropertySensorFrameWnd& frame = pane.frame;
    frame.show();
    frame.SelectSensor(&other);

    const CSurfaceKXS& view = kxs.GetView();
    auto report = [&](const std::vector<std::pair<double, double>>& targets, int kind) {
        for (size_t i = 0; i < targets.size(); ++i) {
            kxs.OnTarget(0, kind, targets[i].first, targets[i].second);
            if (i % 50 == 49 || i + 1 == targets.size())
                kxs.CheckState();
        }
    };
    const QColor red(255, 0, 0);
    const QPoint first(197, 33); // angle 45, distance 0.95, right of the button column
    report({{45.0, 0.95}}, CSensorKXS::TARGET_WIDE);
    std::vector<std::pair<double, double>> storm;
    for (int i = 0; i < 3000; ++i)
        storm.push_back({(i * 7) % 360, 0.1 + (i % 8) * 0.1});
    report(storm, CSensorKXS::TARGET_NORMAL);
    report({{0.0, 0.5}, {90.0, 0.5}}, CSensorKXS::TARGET_WIDE);
    EXPECT_EQ(view.IsValid(), FALSE);
    EXPECT_EQ(view.GetKeptCount(), CSurfaceKXS::kKeptDots);

    CKxMemoryDC tile;
    tile.Create(140, 105, 0x7F7F7F);
    adapter.DrawPicture(tile.GetPainter(), RECT{0, 0, 140, 105});
    EXPECT_NE(tile.GetBitmap().pixel(70, 52), qRgb(127, 127, 127));
    EXPECT_EQ(view.IsValid(), FALSE);

    frame.SelectSensor(&adapter);
    const QImage shown = frame.KxsPane()->grab().toImage();
    EXPECT_EQ(view.IsValid(), TRUE);
    EXPECT_EQ(shown.pixelColor(180, 100), red);
    EXPECT_EQ(shown.pixelColor(130, 50), red);
    EXPECT_NE(shown.pixelColor(first), red); // older than the ones kept while not shown

    frame.SelectSensor(&other);
    EXPECT_EQ(view.IsValid(), FALSE);
    EXPECT_EQ(view.GetKeptCount(), CSurfaceKXS::kKeptDots);
}

TEST(SensorPaneAdapter, AnAdapterGoneLeavesNoPaneOnTheSensor)
{
    CKxLogCapture::Silence();
    CSensorDC dc;
    dc.AddPoint(CKxDPoint(0.25, 0.75));
    CPropertySensorFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, 0, 0, 300, 200));
    {
        CSensorPaneAdapter adapter(&dc);
        EXPECT_EQ(adapter.GetKind(), IPaneSensor::KIND_DC);
        double x = 0, y = 0;
        EXPECT_TRUE(adapter.GetInputPosition(0, x, y));
        EXPECT_DOUBLE_EQ(x, 0.25);
        EXPECT_FALSE(adapter.GetInputPosition(1, x, y));
        frame.SelectSensor(&adapter);
        EXPECT_EQ(dc.GetPropertyWnd(), &adapter);
        frame.SelectSensor(nullptr);
        frame.SelectSensor(&adapter);
    }
    EXPECT_EQ(dc.GetPropertyWnd(), nullptr);
    EXPECT_EQ(frame.DcPane()->GetSensor(), nullptr);
    frame.SelectSensor(nullptr);
}

TEST(SensorPaneAdapter, AnOfflineKxsIsInTrouble)
{
    CKxLogCapture::Silence();
    CSensorKXS kxs;
    kxs.SetState(1);
    CSensorPaneAdapter adapter(&kxs);
    EXPECT_TRUE(adapter.IsOnline());
    EXPECT_FALSE(adapter.IsUploading());
    EXPECT_EQ(adapter.GetImageCount(), 5);
}

} // namespace
