/*
 * Runs the trouble list on fake sensors, a fake clock and a small green map, and judges it mainly
 * by the pixels of grabbed tiles. A test sets the sensors' fields, calls Update as the console's
 * tick would, and looks at which tiles exist and what they show. Grabbing a tile paints it, which
 * is also what makes its picture, so the moment of the first grab matters in the tests on captures
 * and draw counts. Weak pointers show when captured images are freed.
 */
#include "console/panes/TroubleListWnd.h"
#include "console/panes/tests/FakePaneSensor.h"

#include "core/base/KxLogCapture.h"
#include "map/KxUIMapBackground.h"
#include "platform/Files.h"
#include "core/gui/KxFonts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

KX_BUILD_STAMP();

namespace {

// RGB32 has no alpha channel, so these captures count as opaque and can wait in the item until the
// tile is painted.
std::shared_ptr<const QImage> Picture(QColor c)
{
    auto img = std::make_shared<QImage>(64, 48, QImage::Format_RGB32);
    img->fill(c);
    return img;
}

// The window of 520 x 300 holds two columns and two rows of 245 x 125 tiles in full. Tests that
// need a tile out of view rely on that.
class TroubleList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log = std::make_unique<CKxLogCapture>(4);
        // A map twice as wide as high, green.
        QImage map(200, 100, QImage::Format_RGB32);
        map.fill(QColor(0, 255, 0));
        path = plat::JoinPath(dir.Path(), "map.bmp");
        ASSERT_TRUE(map.save(QString::fromStdString(path), "BMP"));
        ASSERT_TRUE(background.Load(path.c_str(), nullptr, 1000));
        wnd.SetSensorArray(&site);
        wnd.SetHost(&site);
        ASSERT_TRUE(wnd.Create(nullptr, 0, 0, 520, 300, &background));
        wnd.show();
    }
    void TearDown() override { wnd.DestroyWindow(); }
    QImage Tile(int index)
    {
        RECT r;
        EXPECT_TRUE(wnd.GetItemRect(index, &r));
        return wnd.grab(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)).toImage();
    }
    // The tile's picture as the window shows it.
    QColor PictureColor(const IPaneSensor* s)
    {
        // The point (70, 50) is near the middle of the 140 x 105 picture, clear of the bar and the
        // map.
        for (int i = 0; i < wnd.GetItemCount(); ++i)
            if (wnd.GetItem(i) == wnd.FindItem(s))
                return Tile(i).pixelColor(70, 50);
        ADD_FAILURE() << "no tile";
        return {};
    }
    // Ticks of 250 ms for that many milliseconds.
    void Run(int ms)
    {
        // The clock moves before each Update, so the last call sees the full time. Steps of 250 ms
        // are finer than the list's 1000 ms cycle, which must therefore limit itself.
        for (int t = 0; t < ms; t += 250) {
            clock.Advance(250);
            wnd.Update(FALSE);
        }
    }

    // The window is the last member and so the first to be destroyed, while the clock and the site
    // it points to are still there.
    std::unique_ptr<CKxLogCapture> log;
    plat::TempDir dir;
    std::string path;
    CKxUIMapBackground background;
    plat::FakeClock clock;
    FakePaneSite site;
    CTroubleListWnd wnd{&clock};
};

TEST(TroubleListRing, CapacityIsOneToTen)
{
    const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {1000, 10}};
    for (auto [count, capacity] : cases)
        EXPECT_EQ(CTroubleListWnd::RingCapacity(count), capacity) << count;
}

TEST_F(TroubleList, MapThumbnailIsLetterboxedRightOfThePicture)
{
    // Area x 140..245, y 0..105: a 2:1 map gets 105 x 53, centred.
    const RECT& r = wnd.GetMapRect();
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.right, 245);
    // The height is 105 / 2 = 52.5, rounded to 53. The margin of 52 is split evenly, so the map
    // runs from 26 to 79.
    EXPECT_EQ(r.top, 26);
    EXPECT_EQ(r.bottom, 79);
    EXPECT_TRUE(log->Has("Succeeded"));
}

TEST_F(TroubleList, OfflineKxsInStateOneIsListedWithABlinkingIcon)
{
    FakePaneSensor* ok = site.Add(IPaneSensor::KIND_KXS, "KXS ok");
    FakePaneSensor* off = site.Add(IPaneSensor::KIND_KXS, "KXS off");
    FakePaneSensor* dc = site.Add(IPaneSensor::KIND_DC, "Gate");
    off->online = false;
    off->colors[0] = 0xFF0000; // blue, so the icon's red stands out
    dc->online = false; // only a KXS sensor's link counts
    wnd.Update(FALSE);
    ASSERT_EQ(wnd.GetItemCount(), 1);
    EXPECT_EQ(wnd.FindItem(off)->sensor, off);
    EXPECT_EQ(wnd.FindItem(ok), nullptr);

    const QImage dark = Tile(0);
    ASSERT_EQ(dark.size(), QSize(245, 125));
    // The bar in the blink-off colour; the picture; the map; the icon's red stroke.
    EXPECT_EQ(dark.pixelColor(200, 122), KxColor(off->colors[0]));
    EXPECT_EQ(dark.pixelColor(70, 50), QColor(0, 0, 200));
    EXPECT_EQ(dark.pixelColor(150, 40), QColor(0, 255, 0));
    // The icon fills the left 20 pixels of the bar from y 105. Its stroke runs from (6, 16) to
    // (14, 4), so the middle is at (10, 10) in the icon and (10, 115) in the tile.
    EXPECT_EQ(dark.pixelColor(10, 115), QColor(255, 0, 0));
    wnd.Update(TRUE);
    const QImage lit = Tile(0);
    EXPECT_EQ(lit.pixelColor(200, 122), KxColor(off->colors[1]));
    EXPECT_EQ(lit.pixelColor(10, 115), KxColor(off->colors[1])); // the icon blinks
    // Just right of the 20 pixel icon the bar shows its own colour again.
    EXPECT_EQ(dark.pixelColor(30, 115), KxColor(off->colors[0]));
    // The cross through the sensor's place: x 140 + 105 / 2, y 26 + 53 / 2.
    const QColor cross = lit.pixelColor(192, 40);
    // The line is dotted, and its gaps are painted in the opposite colour, so a pixel on it may be
    // either one.
    EXPECT_TRUE(cross == Qt::white || cross == Qt::black);

    // Back online: the tile goes.
    off->online = true;
    wnd.Update(FALSE);
    EXPECT_EQ(wnd.GetItemCount(), 0);
}

TEST_F(TroubleList, UploadAndAdaptationKeepAKxsListed)
{
    // The names are two letters long on purpose: centred in the bar, they stay out of the columns
    // from 20 to 69 where the dots are counted.
    FakePaneSensor* up = site.Add(IPaneSensor::KIND_KXS, "Up");
    FakePaneSensor* ad = site.Add(IPaneSensor::KIND_KXS, "Ad");
    up->uploading = true;
    up->progress = 40;
    ad->mode = 2;
    FakePaneSensor* plain = site.Add(IPaneSensor::KIND_KXS, "Pl");
    plain->state = 3;
    wnd.Update(FALSE);
    ASSERT_EQ(wnd.GetItemCount(), 3);
    // "Upload 40%" and "Adaptation" stand left in the bar in the other blink colour;
    // a sensor in state 3 has no such text.
    const auto noteDots = [&](int tile) {
        const QImage img = Tile(tile);
        int n = 0;
        // Bar rows are 105 to 124. The red bar has no green and the yellow text has full green, so
        // a value over 128 marks a text pixel.
        for (int y = 105; y < 125; ++y)
            for (int x = 20; x < 70; ++x)
                n += img.pixelColor(x, y).green() > 128; // yellow text on the red bar
        return n;
    };
    EXPECT_GT(noteDots(0), 10);
    EXPECT_GT(noteDots(1), 10);
    EXPECT_EQ(noteDots(2), 0);
}

TEST_F(TroubleList, ImageCountThreeKeepsTheLastThreeAndCycles)
{
    FakePaneSensor* s = site.Add(IPaneSensor::KIND_KXS, "KXS 1");
    s->state = 3;
    s->imageCount = 3;
    wnd.Update(FALSE);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    std::weak_ptr<const QImage> first;
    // The captures land in slots 0, 1, 2, 0, 1: yellow replaces red, magenta replaces green, and
    // blue stays in slot 2. The pointer is moved in, so the test keeps no reference of its own and
    // the weak pointer tells whether the list has let go of the first one.
    for (int i = 0; i < 5; ++i) {
        auto p = Picture(colours[i]);
        if (i == 0)
            first = p;
        wnd.OnCaptureDone(s, std::move(p));
    }
    TROUBLE_ITEM* item = wnd.FindItem(s);
    EXPECT_EQ(item->frameCount, 3);
    EXPECT_TRUE(first.expired()); // replaced in the ring and freed
    EXPECT_EQ(item->frames[0]->pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_EQ(item->frames[1]->pixelColor(0, 0), QColor(Qt::magenta));
    EXPECT_EQ(item->frames[2]->pixelColor(0, 0), QColor(Qt::blue));
    // The newest shows for five seconds, then one frame a second.
    EXPECT_EQ(PictureColor(s), QColor(Qt::magenta));
    // The clock has not moved since the last capture. Five one-second steps use up the hold, and
    // the sixth, at 6000 ms, changes the picture. At 5750 ms magenta is still there, at 6250 ms
    // slot 2 shows blue, then slot 0 yellow at 7250 and slot 1 magenta at 8250.
    Run(5750);
    EXPECT_EQ(PictureColor(s), QColor(Qt::magenta));
    Run(500);
    EXPECT_EQ(PictureColor(s), QColor(Qt::blue));
    Run(1000);
    EXPECT_EQ(PictureColor(s), QColor(Qt::yellow));
    Run(1000);
    EXPECT_EQ(PictureColor(s), QColor(Qt::magenta));
}

TEST_F(TroubleList, CapturesWithoutATileAreFreed)
{
    FakePaneSensor* s = site.Add(IPaneSensor::KIND_DC, "Gate"); // normal: no tile
    wnd.Update(FALSE);
    auto p = Picture(Qt::red);
    std::weak_ptr<const QImage> w = p;
    wnd.OnCaptureDone(s, std::move(p));
    EXPECT_TRUE(w.expired());
    auto q = Picture(Qt::red);
    w = q;
    wnd.OnCaptureDone(nullptr, std::move(q));
    EXPECT_TRUE(w.expired());

    // A tile that goes frees its ring.
    s->state = 3;
    wnd.Update(FALSE);
    auto r = Picture(Qt::red);
    w = r;
    // Now that the sensor has a tile, the ring is what keeps the image alive after the call.
    wnd.OnCaptureDone(s, std::move(r));
    EXPECT_FALSE(w.expired());
    s->state = 1;
    wnd.Update(FALSE);
    EXPECT_TRUE(w.expired());
}

TEST_F(TroubleList, OptionKeepsTheFirstCaptureOnShow)
{
    site.option = true;
    FakePaneSensor* s = site.Add(IPaneSensor::KIND_TQM, "TQM");
    s->state = 2;
    wnd.Update(FALSE);
    wnd.OnCaptureDone(s, Picture(Qt::red));
    wnd.OnCaptureDone(s, Picture(Qt::green));
    // The second capture is stored though it is not shown. With two frames in the ring, the
    // following 20 seconds would cycle them if the option did not prevent it.
    EXPECT_EQ(wnd.FindItem(s)->frameCount, 2);
    Run(20000);
    EXPECT_EQ(PictureColor(s), QColor(Qt::red));
}

TEST_F(TroubleList, ClickShowsTheSensor)
{
    site.Add(IPaneSensor::KIND_DC, "A")->state = 3;
    FakePaneSensor* b = site.Add(IPaneSensor::KIND_DC, "B");
    b->state = 3;
    wnd.Update(FALSE);
    RECT r;
    ASSERT_TRUE(wnd.GetItemRect(1, &r));
    QTest::mouseClick(&wnd, Qt::LeftButton, {}, QPoint(r.left + 120, r.bottom - 5)); // on the bar
    ASSERT_EQ(site.shown.size(), 1u);
    EXPECT_EQ(site.shown[0], b);
    // Another button on the same spot must not reach the host, so the count stays at one.
    QTest::mouseClick(&wnd, Qt::RightButton, {}, QPoint(r.left + 120, r.bottom - 5));
    EXPECT_EQ(site.shown.size(), 1u);
}

// Tiles that remain keep their places, and new ones are appended in the site's order. From C, the
// step to ACE leaves C in front and adds A and E, giving CAE. From an empty list, EDCBA gives
// ABCDE, since the order of the letters in the step plays no part. A sensor that recovers and
// fails again goes to the end, as C does in the step to BDACE.
TEST_F(TroubleList, TilesComeAndGoInTheOrderTheSensorsFellIntoTrouble)
{
    // Each step: the sensors in trouble (the others normal), then the tiles in order.
    const struct
    {
        const char* trouble;
        const char* tiles;
    } steps[] = {
        {"C", "C"},         {"ACE", "CAE"}, {"AE", "AE"},       {"ABDE", "AEBD"}, {"", ""},
        {"EDCBA", "ABCDE"}, {"BD", "BD"},   {"ABCDE", "BDACE"}, {"E", "E"},       {"CE", "EC"},
    };
    FakePaneSensor* sensors[5];
    for (int i = 0; i < 5; ++i) {
        sensors[i] = site.Add(IPaneSensor::KIND_DC, std::string(1, static_cast<char>('A' + i)));
        sensors[i]->colors[0] = static_cast<COLORREF>(0x30 * (i + 1)); // a red of its own
    }
    for (const auto& step : steps) {
        const std::string trouble = step.trouble;
        for (FakePaneSensor* s : sensors)
            s->state = trouble.find(s->name) == std::string::npos ? 1 : 3;
        wnd.Update(FALSE);
        std::string tiles;
        for (int i = 0; i < wnd.GetItemCount(); ++i)
            tiles += static_cast<TROUBLE_ITEM*>(wnd.GetItem(i))->sensor->GetName();
        EXPECT_EQ(tiles, step.tiles) << step.trouble;
        for (FakePaneSensor* s : sensors) {
            TROUBLE_ITEM* item = wnd.FindItem(s);
            // The index has to agree with the list after each step, for sensors that left as well
            // as for those that came.
            EXPECT_EQ(item != nullptr, trouble.find(s->name) != std::string::npos) << step.trouble << " " << s->name;
            if (item) {
                EXPECT_EQ(item->sensor, s);
            }
        }
        // As shown: each tile's bar in its own sensor's colour (2 x 2 tiles fit).
        for (int i = 0; i < std::min(4, static_cast<int>(tiles.size())); ++i)
            EXPECT_EQ(Tile(i).pixelColor(5, 122), KxColor(sensors[tiles[static_cast<size_t>(i)] - 'A']->colors[0]))
                << step.trouble << " " << i;
    }
}

TEST_F(TroubleList, ATilePictureIsMadeWhenTheTileIsFirstShown)
{
    // 2 x 2 tiles fit: ten sensors in trouble, each with a picture of its own colour.
    std::vector<FakePaneSensor*> sensors;
    for (int i = 0; i < 10; ++i) {
        FakePaneSensor* s = site.Add(IPaneSensor::KIND_DC, "S" + std::to_string(i));
        s->state = 3;
        // The red part runs from 0 to 180 in steps of 20, so a tile with another sensor's picture
        // is noticed.
        s->picture = QColor(20 * i, 0, 200);
        sensors.push_back(s);
    }
    wnd.Update(FALSE);
    ASSERT_EQ(wnd.GetItemCount(), 10);
    const auto draws = [&] {
        int n = 0;
        for (FakePaneSensor* s : sensors)
            n += s->pictureDraws;
        return n;
    };
    // Update created ten items, but painting is what asks a sensor for its picture.
    EXPECT_EQ(draws(), 0); // nothing shown yet
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Tile(i).pixelColor(70, 50), sensors[static_cast<size_t>(i)]->picture) << i;
    EXPECT_EQ(draws(), 4);
    // Shown again: drawn once only.
    Tile(0);
    wnd.Update(TRUE);
    Tile(0);
    EXPECT_EQ(sensors[0]->pictureDraws, 1);
    // The next rows when scrolled to.
    wnd.OnVScroll(SB_BOTTOM, 0);
    for (int i = wnd.GetFirstVisible(); i < wnd.GetEndVisible(); ++i)
        EXPECT_EQ(Tile(i).pixelColor(70, 50), sensors[static_cast<size_t>(i)]->picture) << i;
    // Tiles from index 4 on are new to the screen and cost one drawing each. If the view still
    // starts among the first four, those are not counted again, which is what the maximum is for.
    EXPECT_EQ(draws(), 4 + wnd.GetEndVisible() - std::max(4, wnd.GetFirstVisible()));
}

TEST_F(TroubleList, ACaptureBeforeTheTileIsShownIsDrawnOverThePicture)
{
    // The tile of the fifth sensor is out of view while its captures come; what it then
    // shows is what drawing at once would have shown.
    const struct
    {
        const char* name;
        std::vector<QColor> captures;
    } cases[] = {
        {"none", {}},
        {"opaque", {QColor(255, 0, 0)}},
        {"two opaque", {QColor(255, 0, 0), QColor(0, 255, 0)}},
        {"half see-through", {QColor(0, 255, 0, 128)}},
        {"opaque then see-through", {QColor(255, 0, 0), QColor(0, 255, 0, 128)}},
    };
    for (const auto& c : cases) {
        FakePaneSite many;
        // A new site and list for each case, as a picture once made would hide what happens to a
        // capture that comes before it.
        CTroubleListWnd list{&clock};
        list.SetSensorArray(&many);
        ASSERT_TRUE(list.Create(nullptr, 0, 0, 520, 300, &background));
        list.show();
        for (int i = 0; i < 5; ++i)
            many.Add(IPaneSensor::KIND_TQM, "T" + std::to_string(i))->state = 2;
        FakePaneSensor* last = many.sensors.back().get();
        list.Update(FALSE);
        // The reference is built by drawing each step at once: the sensor's colour, then the
        // captures in order, at the picture's own size of 140 x 105. The list may skip covered
        // captures, but the result must match.
        QImage expected(140, 105, QImage::Format_RGB32);
        {
            QPainter p(&expected);
            p.fillRect(expected.rect(), last->picture);
        }
        for (const QColor& colour : c.captures) {
            // The format decides the path in the list: ARGB32 has an alpha channel and forces the
            // picture to be made right away, while RGB32 is kept for later.
            auto img = std::make_shared<QImage>(64, 48, colour.alpha() < 255 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            img->fill(colour);
            QPainter(&expected).drawImage(expected.rect(), *img);
            list.OnCaptureDone(last, std::move(img));
        }
        list.OnVScroll(SB_BOTTOM, 0);
        RECT r;
        // Index 4 is the first tile that does not fit in the two rows, and it belongs to the
        // sensor that received the captures.
        ASSERT_TRUE(list.GetItemRect(4, &r)) << c.name;
        const QImage tile = list.grab(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)).toImage();
        EXPECT_EQ(tile.pixelColor(70, 50), expected.pixelColor(70, 50)) << c.name;
        list.DestroyWindow();
    }
}

// Create must still succeed without a map and report it in the log.
TEST(TroubleListCreate, WithoutAMapTheTileHasNoThumbnail)
{
    CKxLogCapture log(4);
    CTroubleListWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, 0, 0, 300, 200, nullptr));
    EXPECT_TRUE(log.Has("pBackground is NULL"));
    wnd.DestroyWindow();
}

} // namespace

// The tests need their own main because widgets can exist only while a QApplication does. It is
// created first and lives until the last test has returned.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    KxInstallFontFaces(); // as the console does at start
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
