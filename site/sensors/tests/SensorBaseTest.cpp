// The sensor base and the zone: aiming, states, relay outputs, input commands, marks.
#include "site/sensors/Sensor.h"
#include "site/sensors/Zone.h"

#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "site/sensors/tests/SensorTestKit.h"
#include "video/model/VideoCameraPTZ.h"

#include <gtest/gtest.h>

#include <cmath>

KX_BUILD_STAMP();

using namespace sensortest;

// Fontconfig keeps its caches to the end of the process (the mark draws its name).
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its C name, so the extern "C" linkage has to stay. The text
    // holds one suppression per line, matched against the stack of a leak.
    return "leak:libfontconfig.so\n";
}

namespace {

// Records the commands instead of carrying them out, so a test can compare both their order and
// their on/off values.
class CommandSensor : public CSensor
{
public:
    void OnCommand(int command, int on) override { commands.push_back({command, on}); }
    std::vector<std::pair<int, int>> commands;
};

// Each entry equals its own index, so the tilt a test gets back is the number of the distance band
// that was chosen.
const double kTilts[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(SensorBase, StateTable)
{
    const char* names[] = {"state unknown", "normally work", "disabled", "not response", "alarm disapeared",
                           "send alarm"};
    // COLORREF keeps red in the low byte: 0xFF0000 is blue and 0x0000FF is red. The second column
    // is the other blink phase; state 0 is steady, while state 4 changes from green to red.
    const COLORREF colours[][2] = {{0xFF0000, 0xFF0000}, {0x00FF00, 0x007F00}, {0xFFFFFF, 0x7F7F7F},
                                   {0x00FFFF, 0x007F7F}, {0x00FF00, 0x0000FF}, {0x0000FF, 0x00007F}};
    for (int s = 0; s <= 5; ++s) {
        EXPECT_STREQ(CVisual::StateName(s), names[s]);
        EXPECT_EQ(CVisual::StateColor(s, FALSE), colours[s][0]);
        EXPECT_EQ(CVisual::StateColor(s, TRUE), colours[s][1]);
    }
    // A state outside the table gives an empty string, not a null pointer, so callers can append
    // the result directly.
    EXPECT_STREQ(CVisual::StateName(6), "");
    EXPECT_STREQ(CVisual::StateName(-1), "");
    CSensor s;
    s.SetName("North");
    s.SetState(CVisual::STATE_SEND_ALARM);
    EXPECT_EQ(s.GetText(), "North send alarm");
    EXPECT_TRUE(s.IsTrouble());
    s.SetState(CVisual::STATE_NORMAL);
    EXPECT_FALSE(s.IsTrouble());
    CVisual v;
    EXPECT_EQ(v.GetName(), "noname");
    EXPECT_EQ(v.GetX(), 0.0);
    // A sensor starts in the middle of the map, a bare visual at 0; the index is -1 until one is
    // set.
    EXPECT_EQ(s.GetX(), 0.5);
    EXPECT_EQ(s.GetSensorIndex(), -1);
}

// Bands are 20 m wide: 15 / 20 falls in band 0, exactly 20 already in band 1, and 199.9 in band 9.
// Everything beyond stays in the last band, while negative distances and NaN go to band 0, so the
// table index never leaves 0 to 9 for these inputs.
TEST(SensorBase, TiltBands)
{
    CSensor s;
    s.SetAiming(FALSE, 0, kTilts);
    const struct
    {
        double distance;
        double entry;
    } cases[] = {{15, 0}, {20, 1}, {199.9, 9}, {500, 9}, {-5, 0}, {NAN, 0}, {1e300, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(s.GetTilt(c.distance), c.entry) << c.distance;
}

// In table mode the pan is the azimuth less the aiming offset of 30. The distance of 45 m lies in
// band 2, which gives tilt 2 and the zoom table's entry 20, returned as the fraction 0.2.
TEST(SensorBase, CameraPositionByTable)
{
    CVideoCameraPTZ cam;
    cam.SetZoomTable({5, 10, 20, 30, 40, 50, 60, 70, 80, 90});
    CSensor s;
    s.SetCamera(&cam);
    s.SetAiming(FALSE, 30, kTilts);
    const struct
    {
        // The pan is brought into 0 to 360 with 360 itself kept: 10 - 30 = -20 becomes 340, 390 -
        // 30 stays 360, 390.5 - 30 becomes 0.5, and -700 - 30 = -730 becomes 350.
        double azimuth;
        double pan;
    } cases[] = {{10, 340}, {390, 360}, {390.5, 0.5}, {30, 0}, {-700, 350}};
    for (const auto& c : cases) {
        double pan = -1, tilt = -1, zoom = -1;
        ASSERT_EQ(s.GetCameraPosition(0, c.azimuth, 45, &pan, &tilt, &zoom), TRUE);
        EXPECT_NEAR(pan, c.pan, 1e-9) << c.azimuth;
        EXPECT_EQ(tilt, 2);
        EXPECT_DOUBLE_EQ(zoom, 0.2);
    }
}

// The two placements differ only by a turn of 90 degrees, so the pan tells which one was used:
// azimuth 30 gives 30 with the first and 30 - 90 = -60, hence 300, with the second. There is room
// for indexes 0 and 1 only, and asking for a position with index 2 fails.
TEST(SensorBase, CameraPositionByPlacementUsesThatPlacement)
{
    CVideoCameraPTZ cam;
    CSensor s;
    s.SetCamera(&cam);
    s.SetAiming(TRUE, 0, kTilts);
    ASSERT_TRUE(s.SetPlacement(0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(s.SetPlacement(1, 0, 0, 0, 90, 0, 0));
    EXPECT_FALSE(s.SetPlacement(2, 0, 0, 0, 0, 0, 0));
    double pan = -1, tilt = -1, zoom = -1;
    ASSERT_EQ(s.GetCameraPosition(0, 30, 100, &pan, &tilt, &zoom), TRUE);
    EXPECT_NEAR(pan, 30, 1e-9);
    EXPECT_NEAR(zoom, 0.5, 1e-12); // 100 m: band 5 of the default table
    ASSERT_EQ(s.GetCameraPosition(1, 30, 100, &pan, &tilt, &zoom), TRUE);
    EXPECT_NEAR(pan, 300, 1e-9);
    EXPECT_EQ(s.GetCameraPosition(2, 30, 100, &pan, &tilt, &zoom), FALSE);
}

// Covers the cases without a position: no camera, a camera that cannot pan, an azimuth that is not
// finite, and transform mode before any placement is set. On failure the outputs are left alone,
// which is why they start at 7, 8 and 9.
TEST(SensorBase, NoPTZCameraNoPosition)
{
    struct FixedCamera : CVideoCamera
    {
    } fixed;
    CSensor s;
    s.SetAiming(FALSE, 0, kTilts);
    double pan = 7, tilt = 8, zoom = 9;
    EXPECT_EQ(s.GetCameraPosition(0, 10, 10, &pan, &tilt, &zoom), FALSE);
    s.SetCamera(&fixed);
    EXPECT_EQ(s.GetCameraPosition(0, 10, 10, &pan, &tilt, &zoom), FALSE);
    EXPECT_EQ(pan, 7);
    EXPECT_EQ(tilt, 8);
    EXPECT_EQ(zoom, 9);
    CVideoCameraPTZ cam;
    s.SetCamera(&cam);
    EXPECT_EQ(s.GetCameraPosition(0, INFINITY, 10, &pan, &tilt, &zoom), FALSE);
    // Transform mode without placements.
    s.SetAiming(TRUE, 0, kTilts);
    EXPECT_EQ(s.GetCameraPosition(0, 10, 10, &pan, &tilt, &zoom), FALSE);
}

// Reset leaves a disabled sensor in state 2. Enabling gives state 0 and not the alarm the sensor
// had before it was disabled.
TEST(SensorBase, DisabledStaysDisabledThroughReset)
{
    CSensor s;
    s.SetState(CVisual::STATE_SEND_ALARM);
    s.Enable(FALSE);
    EXPECT_EQ(s.GetState(), CVisual::STATE_DISABLED);
    s.Reset();
    EXPECT_EQ(s.GetState(), CVisual::STATE_DISABLED);
    s.Enable(TRUE);
    EXPECT_EQ(s.GetState(), CVisual::STATE_UNKNOWN);
    s.SetState(CVisual::STATE_SEND_ALARM);
    s.Reset();
    EXPECT_EQ(s.GetState(), CVisual::STATE_UNKNOWN);
}

TEST(SensorBase, HitTestNormalisesTheRectangle)
{
    CSensor s;
    s.SetPosition(0.3, 0.6);
    // The rectangle takes its two x bounds first and then its two y bounds: here x runs from 0.2
    // to 0.4 and y from 0.5 to 0.7. The next one swaps both pairs and must hit as well; the third
    // misses in x.
    const CKxDRect forward(0.2, 0.4, 0.5, 0.7);
    const CKxDRect backward(0.4, 0.2, 0.7, 0.5);
    const CKxDRect away(0.4, 0.5, 0.7, 0.5);
    EXPECT_EQ(s.HitTest(nullptr, &forward), TRUE);
    EXPECT_EQ(s.HitTest(nullptr, &backward), TRUE);
    EXPECT_EQ(s.HitTest(nullptr, &away), FALSE);
    EXPECT_EQ(s.HitTest(nullptr, nullptr), FALSE);
}

// An event looks for the first link with its key and queues one relay command for that pin. A key
// without a link does nothing and logs nothing.
TEST(SensorBase, OutputsByEventKey)
{
    CDeviceDO relays;
    relays.CreateOutputs(4);
    relays.GetOutputQueue().Clear(); // its read of all outputs
    CSensor s;
    s.GetOutputs().Add(&relays, 2, 5); // key 5 on pin 2
    s.GetOutputs().Add(&relays, 3, 5); // a second link with that key is never reached
    {
        CKxLogCapture log;
        s.OnEvent(7, 1);
        EXPECT_EQ(relays.GetOutputQueue().GetCount(), 0);
        EXPECT_TRUE(log.Lines().empty());
    }
    CKxLogCapture log;
    s.OnEvent(5, 1);
    ASSERT_EQ(relays.GetOutputQueue().GetCount(), 1);
    CDeviceDO::DDOEVENT cmd;
    ASSERT_TRUE(relays.GetOutputQueue().Pop(cmd));
    EXPECT_EQ(cmd.pin, 2);
    EXPECT_EQ(cmd.value, 1);
    EXPECT_TRUE(log.Has("Event 5(ON)"));
}

// Commands come in the order of the links, not in the order of time: pin 1 changed first, yet
// command 4 is last. Both edges of the short pulse on pin 0 arrive, so polling late does not lose
// it.
TEST(SensorBase, InputsBecomeCommandsInOrder)
{
    CDeviceDI inputs;
    inputs.CreateInputs(2);
    CommandSensor s;
    s.GetInputs().Add(&inputs, 0, 3);
    s.GetInputs().Add(&inputs, 1, 4);
    inputs.SetBit(1, 1);
    inputs.SetBit(0, 1);
    inputs.SetBit(0, 0);
    s.PollInputs();
    ASSERT_EQ(s.commands.size(), 3u);
    EXPECT_EQ(s.commands[0], std::make_pair(3, 1));
    EXPECT_EQ(s.commands[1], std::make_pair(3, 0));
    EXPECT_EQ(s.commands[2], std::make_pair(4, 1));
    CKxLogCapture log;
    CSensor plain;
    plain.OnCommand(9, 1);
    EXPECT_TRUE(log.Has("Unimplemented command 9(ON)"));
}

// The pane is optional, so the update must also work before one is set. A redraw goes to the site,
// which counts it.
TEST(SensorBase, PropertyPaneAndRedraw)
{
    struct Pane : ISensorPropertyWnd
    {
        void UpdateSensorProperty(CSensor* s) override { shown = s; }
        CSensor* shown = nullptr;
    } pane;
    FakeSite site;
    CSensor s;
    s.SetSensorArray(&site);
    s.UpdateSensorProperty(); // no pane: nothing
    s.SetPropertyWnd(&pane);
    s.UpdateSensorProperty();
    EXPECT_EQ(pane.shown, &s);
    s.RedrawSensor();
    EXPECT_EQ(site.modified, 1);
}

TEST(SensorBase, MarkAndSelection)
{
    App();
    CSensor s;
    s.SetName("Gate");
    s.SetState(CVisual::STATE_SEND_ALARM);
    s.SetPosition(0.5, 0.25);
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(0);
    QPainter dc(&img);
    RECT rect;
    rect.right = 200;
    rect.bottom = 200;
    SIZE size;
    size.cx = 200;
    size.cy = 200;
    RECT out;
    // Origin (0, 0), zoom 1: the point (100, 50).
    ASSERT_EQ(s.DrawMark(&dc, rect, size, CKxDPoint(0, 0), 1.0, FALSE, TRUE, &out), TRUE);
    // With its name the mark is a box of 48 x 20 centred on (100, 50). The selection frame below
    // lies 3 pixels further out on every side.
    EXPECT_EQ(out.left, 76);
    EXPECT_EQ(out.right, 124);
    EXPECT_EQ(out.top, 40);
    EXPECT_EQ(out.bottom, 60);
    ASSERT_EQ(s.DrawSelection(&dc, rect, size, CKxDPoint(0, 0), 1.0, &out), TRUE);
    EXPECT_EQ(out.left, 73);
    EXPECT_EQ(out.top, 37);
    EXPECT_EQ(out.right, 127);
    EXPECT_EQ(out.bottom, 63);
    // The painter has to end before the pixels are read and before a second painter opens on the
    // same image.
    dc.end();
    EXPECT_EQ(img.pixel(77, 41), Rgb(0x0000FF)); // the box in red
    EXPECT_EQ(img.pixel(74, 50), qRgb(255, 0, 255));   // the frame
    // Zoom 2 with origin (0.25, 0): (100, 50) again; origin far away: outside.
    QPainter dc2(&img);
    EXPECT_EQ(s.DrawMark(&dc2, rect, size, CKxDPoint(0.25, 0), 2.0, FALSE, FALSE, &out), TRUE);
    // Across, (0.5 - 0.25) * 200 * 2 gives 100; without its name the mark is 4 pixels wide and so
    // starts at 98. With the origin at 0.9 the point falls at -80, outside the rectangle.
    EXPECT_EQ(out.left, 98);
    EXPECT_EQ(s.DrawMark(&dc2, rect, size, CKxDPoint(0.9, 0), 1.0, FALSE, FALSE, &out), FALSE);
    EXPECT_EQ(s.DrawSelection(&dc2, rect, size, CKxDPoint(0.9, 0), 1.0, &out), FALSE);
    CVisual plain;
    EXPECT_EQ(plain.DrawMark(&dc2, rect, size, CKxDPoint(0, 0), 1.0, FALSE, FALSE, &out), FALSE);
}

TEST(SensorBase, TransformMapPointTruncates)
{
    POINT out;
    POINT origin;
    origin.x = 10;
    origin.y = 20;
    SIZE size;
    size.cx = 100;
    size.cy = 50;
    CVisual::TransformMapPoint(out, origin, size, CKxDPoint(0.333, -0.5), 1.5);
    EXPECT_EQ(out.x, 59); // 10 + 49.95
    // -17.5 is cut toward zero; rounding down would give -18.
    EXPECT_EQ(out.y, -17); // 20 - 37.5
}

// ---------------------------------------------------------------------------- zone

class Sensors : public ISensorList
{
public:
    int GetSensorCount() const override { return static_cast<int>(list.size()); }
    // The index is not checked here; Build stays below GetSensorCount. The list only borrows the
    // sensors.
    CSensor* GetSensor(int i) const override { return list[static_cast<size_t>(i)]; }
    std::vector<CSensor*> list;
};

// The sensor of the other zone stands between the members to show that Build picks by index and
// not by position. The zone sits at the mean of its members, (0.2 + 0.4 + 0.6) / 3 = 0.4 across,
// compared with a tolerance because of the rounding in the sum, while the bounds are exact copies.
TEST(Zone, HighestMemberStateAndCommands)
{
    CSensor a, b, c, other;
    for (CSensor* s : {&a, &b, &c})
        s->SetZoneIndex(0);
    other.SetZoneIndex(1);
    a.SetPosition(0.2, 0.4);
    b.SetPosition(0.4, 0.8);
    c.SetPosition(0.6, 0.6);
    Sensors list;
    list.list = {&a, &other, &b, &c};
    CZone zone;
    EXPECT_EQ(zone.GetName(), "ZONE");
    EXPECT_EQ(zone.GetSound(), 1);
    ASSERT_EQ(zone.Build(list, 0), 1);
    ASSERT_EQ(zone.GetMemberCount(), 3);
    EXPECT_EQ(a.GetZone(), &zone);
    EXPECT_EQ(other.GetZone(), nullptr);
    EXPECT_NEAR(zone.GetX(), 0.4, 1e-12);
    EXPECT_NEAR(zone.GetY(), 0.6, 1e-12);
    EXPECT_EQ(zone.GetMinX(), 0.2);
    EXPECT_EQ(zone.GetMaxY(), 0.8);
    // Nothing calls UpdateState here: the members report their own changes, and 5 is the highest
    // of 1, 5 and 3.
    a.SetState(1);
    b.SetState(5);
    c.SetState(3);
    EXPECT_EQ(zone.GetState(), 5);
    zone.Reset();
    EXPECT_EQ(a.GetState(), 0);
    EXPECT_EQ(b.GetState(), 0);
    EXPECT_EQ(zone.GetState(), 0);
    zone.Enable(FALSE);
    for (CSensor* s : {&a, &b, &c})
        EXPECT_EQ(s->GetState(), CVisual::STATE_DISABLED);
    EXPECT_EQ(zone.GetState(), CVisual::STATE_DISABLED);
    zone.Reset();
    EXPECT_EQ(zone.GetState(), CVisual::STATE_DISABLED);
    zone.Enable(TRUE);
    EXPECT_EQ(zone.GetState(), 0);
}

TEST(Zone, FollowsEachChangeOfItsMembers)
{
    // Members with states set before the zone is built, then changed one by one.
    CSensor s[4];
    Sensors list;
    for (CSensor& m : s) {
        m.SetZoneIndex(0);
        list.list.push_back(&m);
    }
    // Build counts this state, but the zone itself shows 0 until the first change; step one then
    // gives 3 although it only sets a member to 1.
    s[2].SetState(3);
    CZone zone;
    ASSERT_EQ(zone.Build(list, 0), 1);
    EXPECT_EQ(zone.GetState(), 0); // a new zone starts unknown
    const struct
    {
        // Setting member 1 to 5 twice must not count it twice: a leftover 5 would still show when
        // the member goes to 4 two steps later. The last steps bring the members back to 0 one at
        // a time.
        int member, state, zone;
    } steps[] = {
        {0, 1, 3}, {1, 5, 5}, {1, 5, 5}, {2, 1, 5}, {1, 4, 4}, {1, 1, 1}, {3, 2, 2}, {3, 1, 1}, {0, 0, 1},
        {1, 0, 1}, {2, 0, 1}, {3, 5, 5}, {3, 0, 0},
    };
    for (const auto& step : steps) {
        s[step.member].SetState(step.state);
        EXPECT_EQ(zone.GetState(), step.zone) << step.member << " " << step.state;
    }
    // A disabled member counts as state 2, so it stays hidden behind the alarm and shows once that
    // is reset.
    s[1].SetState(5);
    s[2].Enable(FALSE);
    EXPECT_EQ(zone.GetState(), 5);
    s[1].Reset();
    EXPECT_EQ(zone.GetState(), CVisual::STATE_DISABLED);
    s[2].Enable(TRUE);
    EXPECT_EQ(zone.GetState(), 0);
}

// An empty zone must not divide by its member count: its position is 0 and its box stays inverted.
// DrawMark accepts null pointers because it touches none of its arguments.
TEST(Zone, WithoutMembers)
{
    Sensors list;
    CZone zone;
    ASSERT_EQ(zone.Build(list, 0), 1);
    EXPECT_EQ(zone.GetState(), 0);
    EXPECT_EQ(zone.GetX(), 0.0);
    EXPECT_EQ(zone.GetY(), 0.0);
    EXPECT_EQ(zone.GetMinX(), 1.0);
    EXPECT_EQ(zone.GetMinY(), 1.0);
    EXPECT_EQ(zone.GetMaxX(), 0.0);
    EXPECT_EQ(zone.GetMaxY(), 0.0);
    RECT r;
    SIZE sz;
    EXPECT_EQ(zone.DrawMark(nullptr, r, sz, CKxDPoint(), 1.0, FALSE, FALSE, nullptr), TRUE);
}

} // namespace
