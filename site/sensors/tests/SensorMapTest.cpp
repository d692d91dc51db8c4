// The sensors as the map windows draw them: 0.4 pixels per metre, the sensors at the
// map's centre, pixel (200, 200).
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"

#include "drivers/tqm/KxNetMessageTQM.h"
#include "site/sensors/tests/SensorTestKit.h"

#include <gtest/gtest.h>

KX_BUILD_STAMP();

using namespace sensortest;

namespace {

int CountColour(const QImage& img, const QRect& area, QRgb c)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += img.pixel(x, y) == c;
    return n;
}

TEST(SensorMap, KxsTargetsAndMark)
{
    MapFixture map;
    ASSERT_NEAR(map.wnd.GetPixelsPerUnit(), 0.4, 1e-9);
    CSensorKXS s;
    s.SetRange(100);
    s.SetPosition(0.5, 0.5);
    map.wnd.Link(&s);
    s.OnTarget(0, 0, 0, 0.5);    // 50 m east: 20 pixels right
    s.OnTarget(0, 0, 90, 0.25);  // 25 m north: 10 pixels up
    s.OnTarget(111, 111, 180, 1.0);
    s.CheckState();
    ASSERT_EQ(s.GetTargets().size(), 3u);
    const QImage img = map.Picture();
    const QRgb red = Rgb(0x0000FF);
    EXPECT_EQ(img.pixel(200, 200), red); // the mark
    EXPECT_EQ(img.pixel(220, 200), red);
    EXPECT_EQ(img.pixel(200, 190), red);
    EXPECT_EQ(img.pixel(210, 200), qRgb(0, 0, 0));
    // The Doppler target: a hatched 10-degree pie west out to the range (40 pixels).
    EXPECT_GT(CountColour(img, QRect(162, 197, 30, 7), red), 10);
    EXPECT_EQ(CountColour(img, QRect(162, 170, 30, 20), red), 0);
    EXPECT_EQ(CountColour(img, QRect(150, 197, 8, 7), red), 0);

    // A click on a target finds the sensor; an empty place does not.
    RECT near;
    near.left = 217;
    near.top = 197;
    near.right = 223;
    near.bottom = 203;
    const CKxDRect hit = map.wnd.PixelRectToMap(near);
    EXPECT_EQ(s.HitTest(&map.wnd, &hit), TRUE);
    const CKxDRect backwards(hit.right, hit.left, hit.bottom, hit.top);
    EXPECT_EQ(s.HitTest(&map.wnd, &backwards), TRUE);
    near.left = 230;
    near.right = 236;
    const CKxDRect miss = map.wnd.PixelRectToMap(near);
    EXPECT_EQ(s.HitTest(&map.wnd, &miss), FALSE);
    map.wnd.UnlinkAllObjects();
}

TEST(SensorMap, KxsBackgroundBorderZonesAndSectors)
{
    MapFixture map;
    CSensorKXS s;
    s.SetRange(100);
    s.SetPosition(0.5, 0.5);
    s.SetHeading(90);
    CBorderKXS border;
    for (double a : {-30.0, 0.0, 30.0}) {
        KXS_BORDER_VERTEX v{{a, a}, {0.5, 1.0}, {0, 0}};
        border.Add(v);
    }
    border.Add(KXS_BORDER_VERTEX{{0, 0}, {0.05, 0.05}, {0, 0}});
    s.SetBorder(border);
    map.wnd.Link(&s);
    s.RedrawSensor();
    map.Settle();
    const QImage img = map.Picture();
    // Angle 0 at heading 90 points up: the vertex of radius 0.5 at 20 pixels.
    EXPECT_EQ(img.pixel(200, 180), Rgb(kxsdraw::kBorderColour));
    EXPECT_EQ(img.pixel(200, 160), Rgb(kxsdraw::kBorderColour));
    EXPECT_EQ(img.pixel(200, 230), qRgb(0, 0, 0));
    map.wnd.UnlinkAllObjects();
}

TEST(SensorMap, TqmLineAndAlarmDot)
{
    MapFixture map;
    CKxNetObject device;
    CSensorTQM s;
    s.SetRange(150);
    s.SetPosition(0.5, 0.5);
    s.SetDevice(&device);
    map.wnd.Link(&s);
    s.RedrawSensor();
    map.Settle();
    CKxNetMessageTQM msg;
    msg.BuildEvtDetection(0.5);
    msg.SetSource(device.GetID());
    msg.SetDestination(s.GetID());
    s.PushMessage(msg);
    s.CheckState();
    const QImage img = map.Picture();
    const QRgb line = Rgb(0x00AFAF);
    EXPECT_EQ(img.pixel(215, 200), line); // the sensor's 60-pixel line east
    EXPECT_EQ(img.pixel(255, 201), line);
    EXPECT_EQ(img.pixel(265, 200), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(230, 200), Rgb(0x0000FF)); // the alarm 75 m along it
    RECT at;
    at.left = 228;
    at.top = 198;
    at.right = 232;
    at.bottom = 202;
    const CKxDRect hit = map.wnd.PixelRectToMap(at);
    EXPECT_EQ(s.HitTest(&map.wnd, &hit), TRUE);
    EXPECT_EQ(s.ResetDevice(), TRUE);
    EXPECT_EQ(s.HitTest(&map.wnd, &hit), FALSE);
    map.wnd.UnlinkAllObjects();
}

} // namespace
