// The sensor views and the KXS area drawings, pixel by pixel on 200 x 200 pictures.
#include "site/views/KxsDrawing.h"
#include "site/views/SensorViews.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

KX_BUILD_STAMP();

namespace {

QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "ovra_site_views_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

QRgb Rgb(COLORREF c)
{
    return qRgb(RedOf(c), GreenOf(c), BlueOf(c));
}

int CountColour(const QImage& img, const QRect& area, QRgb c)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += img.pixel(x, y) == c;
    return n;
}

const QRgb kTqmGround = qRgb(0, 95, 0);
const QRgb kTqmLine = qRgb(127, 127, 0);
const QRgb kRingA = qRgb(0, 127, 0);
const QRgb kRingB = qRgb(0, 111, 0);
const QRgb kRed = qRgb(255, 0, 0);

class Views : public ::testing::Test
{
protected:
    void SetUp() override { App(); }
};

TEST_F(Views, TqmAtAngleZero)
{
    CSurfaceTQM v;
    v.Render(200, 200);
    const QImage& img = v.GetBitmap();
    EXPECT_EQ(img.pixel(10, 10), kTqmGround);
    for (int x : {0, 10, 100, 150, 199})
        EXPECT_EQ(img.pixel(x, 100), kTqmLine) << x;
    EXPECT_EQ(img.pixel(100, 99), kTqmLine); // three pixels wide
    EXPECT_EQ(img.pixel(100, 104), kTqmGround);
    EXPECT_EQ(img.pixel(2, 104), kTqmLine); // the dot at the sensor's end
    EXPECT_EQ(img.pixel(197, 104), kTqmGround);
    v.DrawTarget(50, 0x0000FF);
    EXPECT_EQ(v.GetBitmap().pixel(100, 100), kRed);
    EXPECT_EQ(v.GetBitmap().pixel(99, 99), kRed);
}

TEST_F(Views, TqmAtAngleNinetyAndSettersClearTargets)
{
    CSurfaceTQM v;
    v.Render(200, 200);
    v.SetAngle(90);
    const QImage& img = v.GetBitmap();
    for (int y : {1, 50, 100, 199})
        EXPECT_EQ(img.pixel(100, y), kTqmLine) << y;
    EXPECT_EQ(img.pixel(50, 100), kTqmGround);
    EXPECT_EQ(img.pixel(104, 197), kTqmLine); // the dot at the bottom end
    v.DrawTarget(0, 0x0000FF);
    EXPECT_EQ(v.GetBitmap().pixel(100, 198), kRed); // distance 0 at the bottom
    v.DrawTarget(100, 0x0000FF);
    EXPECT_EQ(v.GetBitmap().pixel(100, 1), kRed);
    v.SetRange(100);
    EXPECT_EQ(v.GetBitmap().pixel(100, 198), kTqmLine);
}

TEST_F(Views, KxsRingsAndTargets)
{
    CSurfaceKXS v;
    v.Render(200, 200);
    const QImage& img = v.GetBitmap();
    EXPECT_EQ(img.pixel(1, 1), kRingB);    // outside the outer ring
    EXPECT_EQ(img.pixel(100, 3), kRingB);  // the outer ring's cross (half-axes 100)
    EXPECT_EQ(img.pixel(110, 3), kRingA);  // the outer ring
    EXPECT_EQ(img.pixel(110, 90), kRingA); // the inner ring (half-axes 20)
    EXPECT_EQ(img.pixel(110, 100), kRingB); // its cross
    EXPECT_EQ(img.pixel(130, 90), kRingB); // the second ring
    EXPECT_EQ(img.pixel(130, 100), kRingA); // its cross
    v.DrawTarget(0, 50, 0x0000FF);
    v.DrawTarget(90, 50, 0x00FFFF);
    EXPECT_EQ(v.GetBitmap().pixel(150, 100), kRed);
    EXPECT_EQ(v.GetBitmap().pixel(100, 50), qRgb(255, 255, 0));
    EXPECT_EQ(v.GetBitmap().pixel(150, 102), kRingA); // a dot of radius 2 ends above
    v.SetAzimuthOffset(10);
    EXPECT_EQ(v.GetBitmap().pixel(150, 100), kRingB); // the third ring's cross again
    v.DrawSector(90, 0x0000FF);
    EXPECT_GT(CountColour(v.GetBitmap(), QRect(95, 0, 11, 40), kRed), 20);
    EXPECT_EQ(CountColour(v.GetBitmap(), QRect(95, 160, 11, 40), kRed), 0);
}

TEST_F(Views, KxsDotsKeptUntilReadAndDroppedByARedraw)
{
    CSurfaceKXS v;
    v.Render(200, 200);
    v.DrawTarget(0, 50, 0x0000FF);
    v.SetRange(100); // a new picture: the dot is gone
    EXPECT_EQ(v.GetBitmap().pixel(150, 100), kRingB);
    // Many dots are painted before the picture is read; the sector goes over them.
    for (size_t i = 0; i < CSurfaceKXS::kKeptDots + 3; ++i)
        v.DrawTarget(static_cast<double>(i % 360), 50, 0x0000FF);
    v.DrawSector(0, 0x00FF00);
    EXPECT_EQ(v.GetBitmap().pixel(100, 50), kRed);
    EXPECT_GT(CountColour(v.GetBitmap(), QRect(140, 95, 60, 10), qRgb(0, 255, 0)), 20);
    CKxImageDIB dib;
    EXPECT_EQ(v.GetImage(dib), TRUE);
}

TEST_F(Views, KxsWithBorderZonesAndSectors)
{
    CBorderKXS empty;
    CSurfaceKXS v;
    v.SetBorder(&empty); // no vertices: nothing drawn
    QImage plain = v.GetBitmap().copy();
    CBorderKXS border;
    for (double a : {-20.0, 0.0, 20.0})
        border.Add(KXS_BORDER_VERTEX{{a, a}, {0.5, 0.8}, {0, 0}});
    v.SetBorder(&border);
    EXPECT_EQ(v.GetBitmap().pixel(150, 100), Rgb(kxsdraw::kBorderColour));
    EXPECT_EQ(v.GetBitmap().pixel(180, 100), Rgb(kxsdraw::kBorderColour));
    v.SetBorder(&empty);
    EXPECT_EQ(v.GetBitmap(), plain);
}

// A view read for the first time after any steps shows the picture that one drawn at
// once and read after every step shows, whether a view shows it or not; until then it
// has drawn nothing, unless it is shown and kept more targets than it keeps apart.
TEST_F(Views, APictureDrawnWhenFirstReadIsTheOneDrawnAtOnce)
{
    using TqmStep = std::function<void(CSurfaceTQM&)>;
    auto tqmTarget = [](double d, COLORREF c) { return TqmStep([=](CSurfaceTQM& v) { v.DrawTarget(d, c); }); };
    const TqmStep settings = [](CSurfaceTQM& v) {
        v.SetRange(150);
        v.SetAngle(30);
    };
    std::vector<TqmStep> many;
    for (size_t i = 0; i <= CSurfaceTQM::kKeptDots; ++i)
        many.push_back(tqmTarget(static_cast<double>(i % 100), 0x0000FF));
    const struct
    {
        const char* name;
        std::vector<TqmStep> steps;
        bool drawnWhenShown;
    } tqm[] = {
        {"nothing", {}, false},
        {"settings", {settings}, false},
        {"targets", {settings, tqmTarget(20, 0x0000FF), tqmTarget(140, 0x00FF00)}, false},
        {"targets, then a setting", {tqmTarget(20, 0x0000FF), [](CSurfaceTQM& v) { v.SetAngle(60); }, tqmTarget(50, 0x00FF00)}, false},
        {"targets, then a redraw", {tqmTarget(20, 0x0000FF), [](CSurfaceTQM& v) { v.Redraw(); }, tqmTarget(80, 0x00FF00)}, false},
        {"more targets than are kept", many, true},
    };
    for (const bool shown : {true, false})
        for (const auto& c : tqm) {
            SCOPED_TRACE(std::string("TQM ") + c.name + (shown ? ", shown" : ", not shown"));
            CSurfaceTQM eager, lazy;
            if (shown) {
                eager.Show();
                lazy.Show();
            }
            eager.Render(CSurfaceTQM::kSize, CSurfaceTQM::kSize);
            for (const TqmStep& step : c.steps) {
                step(eager);
                (void)eager.GetBitmap();
                step(lazy);
            }
            EXPECT_EQ(lazy.IsValid(), shown && c.drawnWhenShown ? TRUE : FALSE);
            EXPECT_EQ(lazy.GetBitmap(), eager.GetBitmap());
            eager.DrawTarget(33, 0x00FFFF);
            lazy.DrawTarget(33, 0x00FFFF);
            EXPECT_EQ(lazy.GetBitmap(), eager.GetBitmap()) << "a target after";
        }

    CBorderKXS border;
    for (double a : {-20.0, 0.0, 20.0})
        border.Add(KXS_BORDER_VERTEX{{a, a}, {0.5, 0.8}, {0, 0}});
    KXS_HZ_ARRAY zones;
    zones.nZoneFlags[1] = 1;
    KXS_HZ_POLYGON zone;
    zone.nZone = 1;
    for (CKxDPoint pt : {CKxDPoint(0.1, 0.1), CKxDPoint(0.5, 0.1), CKxDPoint(0.5, 0.4)})
        zone.Add(pt);
    zones.Add(zone);
    using KxsStep = std::function<void(CSurfaceKXS&)>;
    auto kxsTarget = [](double a, double d, COLORREF c) {
        return KxsStep([=](CSurfaceKXS& v) { v.DrawTarget(a, d, c); });
    };
    const KxsStep geometry = [&](CSurfaceKXS& v) { v.SetGeometry(120, &border, 15); };
    std::vector<KxsStep> kxsMany;
    for (size_t i = 0; i <= CSurfaceKXS::kKeptDots; ++i)
        kxsMany.push_back(kxsTarget(static_cast<double>(i % 360), 60, 0x0000FF));
    const struct
    {
        const char* name;
        std::vector<KxsStep> steps;
        bool drawnWhenShown;
    } kxs[] = {
        {"nothing", {}, false},
        {"geometry", {geometry}, false},
        {"targets", {geometry, kxsTarget(0, 50, 0x0000FF), kxsTarget(90, 30, 0x00FFFF)}, false},
        {"targets, then zones", {kxsTarget(0, 50, 0x0000FF), [&](CSurfaceKXS& v) { v.SetHiddenZones(&zones); }, kxsTarget(45, 80, 0x00FF00)}, false},
        {"targets, then a redraw", {kxsTarget(0, 50, 0x0000FF), [](CSurfaceKXS& v) { v.Redraw(); }, kxsTarget(180, 20, 0x00FF00)}, false},
        {"more targets than are kept", kxsMany, true},
        {"a sector over targets", {kxsTarget(10, 50, 0x0000FF), [](CSurfaceKXS& v) { v.DrawSector(45, 0x0000FF); }, kxsTarget(40, 30, 0x00FF00)}, false},
        {"a sector turned past a whole turn", {[](CSurfaceKXS& v) { v.DrawSector(-357.3, 0x00FF00); }}, false},
    };
    for (const bool shown : {true, false})
        for (const auto& c : kxs) {
            SCOPED_TRACE(std::string("KXS ") + c.name + (shown ? ", shown" : ", not shown"));
            CSurfaceKXS eager, lazy;
            if (shown) {
                eager.Show();
                lazy.Show();
            }
            eager.Render(CSurfaceKXS::kSize, CSurfaceKXS::kSize);
            for (const KxsStep& step : c.steps) {
                step(eager);
                (void)eager.GetBitmap();
                step(lazy);
            }
            EXPECT_EQ(lazy.IsValid(), shown && c.drawnWhenShown ? TRUE : FALSE);
            EXPECT_EQ(lazy.GetBitmap(), eager.GetBitmap());
            eager.DrawTarget(300, 70, 0x00FFFF);
            lazy.DrawTarget(300, 70, 0x00FFFF);
            EXPECT_EQ(lazy.GetBitmap(), eager.GetBitmap()) << "a target after";
        }
}

// A sector is the hatched pie a painter draws there, over the targets before it.
TEST_F(Views, KxsSectorIsThePieOverTheTargetsBefore)
{
    for (const double angle : {0.0, 45.0, 123.4, 359.9}) {
        SCOPED_TRACE(angle);
        CSurfaceKXS v;
        v.DrawTarget(angle, 50, 0x00FFFF);
        v.DrawSector(angle, 0x0000FF);
        QImage want = CSurfaceKXS().GetBitmap().copy();
        {
            QPainter p(&want);
            const int x = 100 + static_cast<int>(50 * std::cos(angle * M_PI / 180));
            const int y = 100 - static_cast<int>(50 * std::sin(angle * M_PI / 180));
            p.fillRect(QRect(x - 1, y - 2, 2, 4), QColor(255, 255, 0));
            p.fillRect(QRect(x - 2, y - 1, 4, 2), QColor(255, 255, 0));
            p.setPen(kxsdraw::ThinPen(Qt::red));
            p.setBrush(QBrush(Qt::red, Qt::CrossPattern));
            p.setBackgroundMode(Qt::TransparentMode);
            DrawPieDegrees(&p, QRect(0, 0, 200, 200), angle - 5.0, angle + 5.0);
        }
        EXPECT_EQ(v.GetBitmap(), want);
    }
}

// No view shows a sensor's picture: thousands of targets keep no picture and only the
// most recent ones. A view shown then draws those; while shown every target goes into
// the picture; hidden again, the picture is freed and the recent ones stay.
TEST_F(Views, AViewNotShownKeepsNoPictureAndItsRecentTargets)
{
    const COLORREF kGreen = 0x00FF00;
    const QPoint first(167, 33); // angle 45, distance 95: no later target comes near
    auto feed = [](CSurfaceKXS& v, int from, int to) {
        for (int i = from; i < to; ++i)
            v.DrawTarget((i * 7) % 360, 10 + (i % 9) * 10, i % 2 ? 0x00FFFF : 0x0000FF);
    };
    auto shownWith = [&](int from, int to) {
        auto v = std::make_unique<CSurfaceKXS>();
        v->Show();
        feed(*v, from, to);
        return v;
    };
    constexpr int kMany = 5000;
    const int kept = static_cast<int>(CSurfaceKXS::kKeptDots);

    CSurfaceKXS v;
    v.DrawTarget(45, 95, kGreen);
    feed(v, 0, kMany / 2);
    (void)v.GetBitmap(); // a read with no view: the picture goes at the next change
    EXPECT_EQ(v.IsValid(), TRUE);
    feed(v, kMany / 2, kMany);
    v.DrawSector(200, 0x0000FF);
    EXPECT_EQ(v.IsValid(), FALSE);
    EXPECT_EQ(v.GetKeptCount(), CSurfaceKXS::kKeptDots);
    v.ReleaseUnshown();

    // Shown: the most recent targets (the sector among them), the first one gone.
    v.Show();
    EXPECT_EQ(v.IsValid(), FALSE);
    auto recent = shownWith(kMany - kept + 1, kMany);
    recent->DrawSector(200, 0x0000FF);
    EXPECT_EQ(v.GetBitmap(), recent->GetBitmap());
    EXPECT_NE(v.GetBitmap().pixel(first), Rgb(kGreen));

    // While shown, the oldest targets are folded into the picture, not dropped.
    v.DrawTarget(45, 95, kGreen);
    feed(v, 0, 3 * kept);
    EXPECT_EQ(v.GetBitmap().pixel(first), Rgb(kGreen));
    v.ReleaseUnshown(); // a view shows it: kept
    EXPECT_EQ(v.IsValid(), TRUE);

    // Hidden again: no picture; shown anew, the recent ones once more.
    v.Hide();
    EXPECT_EQ(v.IsValid(), FALSE);
    EXPECT_EQ(v.GetKeptCount(), CSurfaceKXS::kKeptDots);
    v.Show();
    v.Show(); // a second view
    v.Hide();
    EXPECT_EQ(v.GetBitmap(), shownWith(2 * kept, 3 * kept)->GetBitmap());
    v.Hide();
    EXPECT_EQ(v.IsValid(), FALSE);
    v.Hide(); // one too many changes nothing
    v.Show();
    EXPECT_EQ(v.GetBitmap(), shownWith(2 * kept, 3 * kept)->GetBitmap());

    // A setting clears them, shown or not; the TQM view keeps its dots alike.
    v.Hide();
    v.SetRange(50);
    EXPECT_EQ(v.GetKeptCount(), 0u);
    CSurfaceTQM tqm;
    for (int i = 0; i < kMany; ++i)
        tqm.DrawTarget(i % 100, 0x0000FF);
    EXPECT_EQ(tqm.IsValid(), FALSE);
    EXPECT_EQ(tqm.GetKeptCount(), CSurfaceTQM::kKeptDots);
    tqm.Show();
    EXPECT_EQ(tqm.GetBitmap().pixel(100, 100), kRed);
    tqm.Hide();
    EXPECT_EQ(tqm.IsValid(), FALSE);
}

TEST_F(Views, BorderVertexPosition)
{
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(0);
    QPainter dc(&img);
    CBorderKXS border;
    POINT c;
    c.x = 100;
    c.y = 100;
    EXPECT_EQ(DrawBorderKXS(border, &dc, c, 100, 90), TRUE); // empty: TRUE, nothing
    border.Add(KXS_BORDER_VERTEX{{0, 0}, {0.5, 0.5}, {7, 8}});
    border.Add(KXS_BORDER_VERTEX{{-90, -90}, {0.2, 0.2}, {0, 0}});
    border.Add(KXS_BORDER_VERTEX{{180, 180}, {0.2, 0.2}, {0, 0}});
    EXPECT_EQ(DrawBorderKXS(border, &dc, c, 100, 90), TRUE);
    dc.end();
    const QRgb b = Rgb(kxsdraw::kBorderColour);
    EXPECT_EQ(img.pixel(100, 50), b);  // angle 0 + offset 90, radius 0.5
    EXPECT_EQ(img.pixel(120, 100), b); // -90 + 90 at 0.2
    EXPECT_EQ(img.pixel(100, 48), qRgb(0, 0, 0));
}

KXS_HZ_ARRAY Square(int zone, int flag)
{
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON& pg = a.AddEmptyRef();
    pg.nZone = zone;
    CKxDPoint pts[] = {{-0.4, -0.4}, {0.4, -0.4}, {0.4, 0.4}, {-0.4, 0.4}};
    for (auto& p : pts)
        pg.Add(p);
    if (zone >= 0 && zone < KXS_ZONES)
        a.nZoneFlags[zone] = flag;
    return a;
}

TEST_F(Views, HiddenZoneOffDottedOnHatched)
{
    const QRgb blue = qRgb(0, 0, 255);
    POINT c;
    c.x = 100;
    c.y = 100;
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        QImage img(200, 200, QImage::Format_RGB32);
        img.fill(0);
        QPainter dc(&img);
        const CHiddenZoneList zones(Square(2, on));
        EXPECT_EQ(zones.Draw(&dc, c, 100, 0), TRUE);
        dc.end();
        // The top edge from (60, 60) to (140, 60).
        const int edge = CountColour(img, QRect(62, 60, 77, 1), blue);
        const int inside = CountColour(img, QRect(70, 70, 60, 60), blue);
        if (on) {
            EXPECT_EQ(edge, 77); // solid
            EXPECT_GT(inside, 200); // hatched
        } else {
            EXPECT_GT(edge, 10); // dotted
            EXPECT_LT(edge, 70);
            EXPECT_EQ(inside, 0);
        }
    }
}

TEST_F(Views, HiddenZonePointOffsetAndBoundedColours)
{
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON& pg = a.AddEmptyRef();
    pg.nZone = 30; // beyond the colour table: zone 0's black
    CKxDPoint pts[] = {{1, 0}, {0.9, 0.1}, {0.9, -0.1}};
    for (auto& p : pts)
        pg.Add(p);
    a.nZoneFlags[30] = 1;
    KXS_HZ_POLYGON& far = a.AddEmptyRef();
    far.nZone = 200; // no flag there: off
    far.Add(pts[0]);
    KXS_HZ_POLYGON& red = a.AddEmptyRef();
    red.nZone = 4;
    CKxDPoint rp[] = {{1, 0}, {0.9, 0.1}};
    for (auto& p : rp)
        red.Add(p);
    a.nZoneFlags[4] = 1;
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 80));
    QPainter dc(&img);
    POINT c;
    c.x = 100;
    c.y = 100;
    CHiddenZoneList::Draw(a, &dc, c, 100, 90);
    dc.end();
    EXPECT_EQ(img.pixel(100, 0), qRgb(255, 0, 255)); // (1, 0) turned by 90 at the top
    EXPECT_EQ(CHiddenZoneList::IsZoneOn(a, 200), FALSE);
    EXPECT_EQ(kxsdraw::ZoneColour(7), kxsdraw::ZoneColour(0));
    EXPECT_EQ(kxsdraw::ZoneColour(-1), 0x000000u);
    EXPECT_EQ(kxsdraw::ZoneColour(5), 0x00AF00u);
}

TEST_F(Views, DopplerSectors)
{
    const QRgb grey = qRgb(127, 127, 127);
    POINT c;
    c.x = 100;
    c.y = 100;
    DOPLER_MASK m;
    m.tag = 1;
    m.count = 0;
    m.sector[0].first = 60;
    m.sector[0].second = 120;
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(0);
    {
        QPainter dc(&img);
        EXPECT_EQ(DrawDoplerSectors(m, &dc, c, 80, 0), TRUE);
    }
    EXPECT_EQ(CountColour(img, img.rect(), grey), 0); // count 0: nothing
    m.count = 200;                                    // more than the record holds: 8
    for (int i = 1; i < 8; ++i)
        m.sector[i] = m.sector[0];
    {
        QPainter dc(&img);
        DrawDoplerSectors(m, &dc, c, 80, 0);
    }
    const int hatched = CountColour(img, QRect(85, 30, 30, 50), grey);
    EXPECT_GT(hatched, 50);
    EXPECT_EQ(CountColour(img, QRect(85, 120, 30, 50), grey), 0);
    img.fill(0);
    m.tag = 0; // outlines only
    {
        QPainter dc(&img);
        DrawDoplerSectors(m, &dc, c, 80, 90); // turned to the left
    }
    EXPECT_EQ(CountColour(img, QRect(40, 90, 40, 20), grey), 0);
    EXPECT_GT(CountColour(img, QRect(20, 50, 80, 100), grey), 20);
}

} // namespace

// The map's kept picture of a border and its zones gives the pixels of the polygons
// themselves: first draw, picture made, picture reused, then after moves, a new hatch
// phase, a zone switch, a fractional scale, and near or past the image's edge.
TEST_F(Views, AreaPictureMatchesThePolygons)
{
    CBorderKXS border;
    for (int a = -60; a <= 60; a += 5)
        border.Add(KXS_BORDER_VERTEX{{double(a), a + 0.5}, {0.9, 0.5 + a / 400.0}, {0, 0}});
    KXS_HZ_ARRAY zones;
    for (int k = 0; k < 3; ++k) {
        KXS_HZ_POLYGON& p = zones.AddEmptyRef();
        p.nZone = k + 1;
        const double x = 0.2 + 0.25 * k;
        CKxDPoint pts[] = {{x, -0.13}, {x + 0.2, -0.1}, {x + 0.17, 0.12}, {x, 0.1}};
        for (auto& pt : pts)
            p.Add(pt);
    }
    zones.nZoneFlags[2] = 1;
    struct Case
    {
        int x, y;
        double scale, heading;
        QPoint origin;
        bool switchZone;
    };
    const Case cases[] = {
        {150, 150, 19.0, 30, {0, 0}, false},   {150, 150, 19.0, 30, {0, 0}, false},
        {151, 150, 19.0, 30, {0, 0}, false},   {151, 157, 19.0, 30, {3, 5}, false},
        {151, 157, 19.0, 30, {3, 5}, true},    {151, 157, 19.0, 30, {3, 5}, false},
        {90, 120, 37.37, 211.3, {0, 0}, false}, {90, 120, 37.37, 211.3, {-1, 9}, false},
        {10, 150, 40.0, 180, {0, 0}, false},   {290, 290, 40.0, 45, {0, 0}, false},
        {-30, 150, 40.0, 0, {0, 0}, false},    {150, 150, 400.0, 10, {0, 0}, false},
        {150, 150, 19.0, 30, {0, 0}, false},
    };
    CKxsAreaPicture picture;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& k = cases[i];
        if (k.switchZone)
            zones.nZoneFlags[1] = !zones.nZoneFlags[1];
        const CBorderShape shape(border, k.heading);
        POINT c;
        c.x = k.x;
        c.y = k.y;
        QImage want(300, 300, QImage::Format_RGB32);
        want.fill(qRgb(90, 140, 70));
        QImage got = want;
        QPainter a(&want);
        a.setBrushOrigin(k.origin);
        shape.Draw(&a, c, k.scale);
        CHiddenZoneList::Draw(zones, &a, c, k.scale, k.heading);
        a.end();
        for (int pass = 0; pass < 3; ++pass) {
            QPainter b(&got);
            b.setBrushOrigin(k.origin);
            b.setPen(Qt::green);
            picture.Draw(&b, c, k.scale, shape, zones, k.heading);
            EXPECT_EQ(b.pen().color(), QColor(Qt::green)); // the painter's pen put back
            b.end();
            ASSERT_EQ(got, want) << "pass " << pass;
        }
    }
}
