/*
 * Checks the property frame and its three panes against fake sensors, without a real site.
 * Selecting a sensor has to show the pane of its kind and tie the two together, and selecting
 * another or destroying the frame has to undo that. The tests change the fake's fields, ask the
 * frame to update, and then read pixels, toggles, recorded switches or the event queue. Pixel
 * positions follow from a frame of 300 x 200.
 */
#include "console/panes/PropertySensorWnd.h"
#include "console/panes/tests/FakePaneSensor.h"

#include "core/base/KxLogCapture.h"

#include <gtest/gtest.h>

#include <QToolButton>

KX_BUILD_STAMP();

namespace {

class PropertyPanes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CKxLogCapture::Silence();
        ASSERT_TRUE(frame.Create(nullptr, 0, 0, 300, 200));
        frame.SetSite(&site);
        frame.SetHost(&site);
        kxs = site.Add(IPaneSensor::KIND_KXS, "KXS 1");
        dc = site.Add(IPaneSensor::KIND_DC, "Gate");
        tqm = site.Add(IPaneSensor::KIND_TQM, "TQM");
    }
    int Visible() const
    {
        return frame.KxsPane()->isVisible() + frame.DcPane()->isVisible() + frame.TqmPane()->isVisible();
    }
    // The site comes before the frame, so it is destroyed after it: the frame can still detach
    // from a selected sensor when it goes.
    FakePaneSite site;
    CPropertySensorFrameWnd frame;
    FakePaneSensor* kxs = nullptr;
    FakePaneSensor* dc = nullptr;
    FakePaneSensor* tqm = nullptr;
};

// Fit gives the largest centred rectangle of the wanted width to height ratio. In 301 x 200 a
// square leaves 101 pixels, and half of that is floored to 50. In 100 x 201 with a ratio of 2 / 3
// the height is 150 and the margin 51 / 2 becomes 25. A client without width gives an empty
// rectangle.
TEST(PaneLayout, FitRoundsTheExtentAndFloorsTheMargin)
{
    struct Case
    {
        QRect client;
        double aspect;
        QRect out;
    };
    const Case cases[] = {
        {QRect(0, 0, 300, 200), 1.0, QRect(50, 0, 200, 200)},
        {QRect(0, 0, 301, 200), 1.0, QRect(50, 0, 200, 200)},
        {QRect(0, 0, 300, 200), 230.0 / 200, QRect(35, 0, 230, 200)},
        {QRect(0, 0, 100, 200), 1.0, QRect(0, 50, 100, 100)},
        {QRect(0, 0, 100, 201), 2.0 / 3, QRect(0, 25, 100, 150)},
        {QRect(0, 0, 0, 200), 1.0, QRect(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPropertySensorWnd::Fit(c.client, c.aspect), c.out) << c.client.width() << "x" << c.client.height();
}

TEST_F(PropertyPanes, FrameOf300By200PlacesThePanes)
{
    // The KXS pane is 230 wide, a 30 pixel toggle column plus a square of 200, so its margin is
    // (300 - 230) / 2 = 35. Five toggles take 150 pixels of the height, which puts the first at 25
    // and the last at 25 + 4 * 30 = 145.
    EXPECT_EQ(frame.DcPane()->geometry(), QRect(50, 0, 200, 200));
    EXPECT_EQ(frame.TqmPane()->geometry(), QRect(50, 0, 200, 200));
    EXPECT_EQ(frame.KxsPane()->geometry(), QRect(35, 0, 230, 200));
    // The toggles: a column of 30 x 30 centred on the height.
    EXPECT_EQ(frame.KxsPane()->Button(0)->geometry(), QRect(0, 25, 30, 30));
    EXPECT_EQ(frame.KxsPane()->Button(4)->geometry(), QRect(0, 145, 30, 30));
    EXPECT_EQ(frame.KxsPane()->Button(2)->objectName(), "hz1046");
}

TEST_F(PropertyPanes, SelectionShowsThePaneOfTheKind)
{
    EXPECT_EQ(Visible(), 0);
    const QImage empty = frame.grab().toImage();
    EXPECT_EQ(empty.pixelColor(150, 100), frame.palette().color(QPalette::Window));

    frame.SelectSensor(dc);
    EXPECT_TRUE(frame.DcPane()->isVisible());
    EXPECT_EQ(Visible(), 1);
    EXPECT_EQ(dc->pane, frame.DcPane());
    // Selecting the same sensor again must not attach the pane a second time.
    const int calls = dc->paneCalls;
    frame.SelectSensor(dc);
    EXPECT_EQ(dc->paneCalls, calls);

    frame.SelectSensor(kxs);
    EXPECT_TRUE(frame.KxsPane()->isVisible());
    EXPECT_EQ(dc->pane, nullptr);
    EXPECT_EQ(kxs->pane, frame.KxsPane());

    // Kind 7 has no pane. The previous sensor must be released all the same, and the frame left
    // empty.
    FakePaneSensor* zone = site.Add(7, "Zone");
    frame.SelectSensor(zone);
    EXPECT_EQ(Visible(), 0);
    EXPECT_EQ(kxs->pane, nullptr);
    EXPECT_EQ(zone->pane, nullptr);
}

TEST_F(PropertyPanes, KxsPaneDrawsTheSurfaceRightOfTheToggles)
{
    frame.SelectSensor(kxs);
    kxs->picture = QColor(10, 20, 200);
    frame.UpdateInfo(TRUE);
    const QImage img = frame.KxsPane()->grab().toImage();
    EXPECT_EQ(img.pixelColor(130, 100), QColor(10, 20, 200));
    // This point is in the toggle column but above the first toggle, which starts at y 25, so it
    // shows the bare column.
    EXPECT_EQ(img.pixelColor(15, 10), frame.KxsPane()->palette().color(QPalette::Button));
}

TEST_F(PropertyPanes, TogglesSwitchEveryZoneAndListTheChange)
{
    kxs->hz[1] = true;
    frame.SelectSensor(kxs);
    CPropertyKXSWnd* pane = frame.KxsPane();
    EXPECT_FALSE(pane->Button(0)->isChecked());
    EXPECT_TRUE(pane->Button(1)->isChecked());

    pane->Button(3)->click();
    // One click sends the state of all five toggles in index order, with zone 1 keeping its
    // earlier setting. The event below names just the toggle that changed, counted from 1, so
    // index 3 reads as zone 4.
    const std::vector<std::pair<int, bool>> want = {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}};
    EXPECT_EQ(kxs->switches, want);
    EVENT ev;
    ASSERT_EQ(site.queue.Pop(&ev), 1);
    EXPECT_EQ(ev.kind, EVENT_SYSTEM_RESET);
    EXPECT_EQ(GetEventText(ev), "KXS 1 hidden zone 4 on");
    EXPECT_EQ(site.queue.GetCount(), 0);

    // Refused by the supervisor: nothing switched, the toggle goes back.
    kxs->switches.clear();
    site.supervisor = false;
    // The click itself checks the button before the question is asked, so a refusal has to uncheck
    // it again.
    pane->Button(0)->click();
    EXPECT_TRUE(kxs->switches.empty());
    EXPECT_FALSE(pane->Button(0)->isChecked());
    EXPECT_EQ(site.queue.GetCount(), 0);

    // A switch from elsewhere shows at the sensor's next property update.
    kxs->hz[4] = true;
    EXPECT_FALSE(pane->Button(4)->isChecked());
    pane->OnSensorChanged();
    EXPECT_TRUE(pane->Button(4)->isChecked());
}

TEST_F(PropertyPanes, DcPaneBlinksAMarkPerInput)
{
    dc->picture = QColor(200, 200, 200);
    // Positions are fractions of the 200 x 200 pane: the marks lie at (50, 100) and (150, 50). The
    // colours have red in the low byte, so 0x0000FF is expected as red and 0xFF0000 as blue. The
    // second mark has the same colour in both phases.
    dc->inputs = {{0.25, 0.5, {0x0000FF, 0x00FF00}}, {0.75, 0.25, {0xFF0000, 0xFF0000}}};
    frame.SelectSensor(dc);
    frame.UpdateInfo(FALSE);
    QImage img = frame.DcPane()->grab().toImage();
    EXPECT_EQ(img.pixelColor(50, 100), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(150, 50), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(100, 150), QColor(200, 200, 200));
    frame.UpdateInfo(TRUE);
    img = frame.DcPane()->grab().toImage();
    EXPECT_EQ(img.pixelColor(50, 100), QColor(0, 255, 0));
}

// Here the sensor outlives the frame. Without the detaching it would keep a pointer to a destroyed
// pane.
TEST(PropertyPaneLife, APaneGoneDetachesFromItsSensor)
{
    FakePaneSensor s(IPaneSensor::KIND_TQM, "TQM");
    {
        CPropertySensorFrameWnd frame;
        ASSERT_TRUE(frame.Create(nullptr, 0, 0, 300, 200));
        frame.SelectSensor(&s);
        EXPECT_EQ(s.pane, frame.TqmPane());
    }
    EXPECT_EQ(s.pane, nullptr);
}

} // namespace
