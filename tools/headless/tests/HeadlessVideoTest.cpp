// The runner's video in-process, with a widget application: the demo movies on a hidden
// parent, which clock drives the demo targets, the shared site adapter, and the video
// values kept at shutdown.
#include "tools/headless/HeadlessRunner.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "site/sensors/Sensor.h"
#include "site/settings/Settings.h"
#include "video/base/SensorArrayVideoSite.h"
#include "video/base/VideoBase.h"
#include "video/base/VideoCapture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

KX_BUILD_STAMP();

namespace {

HEADLESS_OPTIONS DemoOptions(const plat::TempDir& dir, double offset)
{
    HEADLESS_OPTIONS o;
    o.setup = OVRA_DEMO_SETUP;
    o.demo = true;
    o.demoOffset = offset;
    o.duration = 0.5;
    o.settings = plat::JoinPath(dir.Path(), "registry.dat");
    o.schedule = false;
    o.phone = false;
    return o;
}

// Offset 0: the movies' play time drives the targets; an offset: the runner's clock
// (the movies cannot start part-way), and the windows still feed the capture board.
TEST(HeadlessVideo, DemoClockFollowsTheMoviesUnlessOffset)
{
    for (const double offset : {0.0, 42.0}) {
        SCOPED_TRACE(offset);
        CKxLogCapture log(0);
        plat::TempDir dir;
        FILE* sink = std::fopen("/dev/null", "w");
        {
            CHeadlessRunner runner(DemoOptions(dir, offset), sink);
            ASSERT_EQ(runner.Start(), 1);
            ASSERT_NE(runner.Video(), nullptr);
            ASSERT_NE(runner.VideoCapture(), nullptr);
            EXPECT_EQ(runner.Video()->GetWindowCount(), 2);
            for (int i = 0; i < 2; ++i)
                EXPECT_FALSE(runner.Video()->GetWindow(i)->isVisible());
            EXPECT_EQ(runner.IsMovieClock(), offset == 0);
            EXPECT_EQ(runner.Run(-1), 1);
            runner.Shutdown();
            EXPECT_EQ(runner.Video(), nullptr);
        }
        std::fclose(sink);
        // The video values are kept as the console keeps them.
        CSettings store(plat::JoinPath(dir.Path(), "registry.dat"));
        ASSERT_TRUE(store.Create(settings::kKeyName));
        int fps = -1;
        EXPECT_TRUE(store.ReadInt(settings::kVideoFps, &fps));
        EXPECT_EQ(fps, settings::kVideoFpsDefault);
    }
}

// The adapter answers with the array's own objects and values.
TEST(HeadlessVideo, SensorArrayVideoSiteMapsTheArray)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    FILE* sink = std::fopen("/dev/null", "w");
    {
        CHeadlessRunner runner(DemoOptions(dir, 42), sink);
        ASSERT_EQ(runner.Start(), 1);
        CSensorArray& array = *runner.Site();
        CSensorArrayVideoSite site(array);
        EXPECT_TRUE(site.IsDemo());
        EXPECT_EQ(site.GetSiteFolder(), array.GetSiteFolder());
        EXPECT_EQ(site.GetSettingsData(), &array.GetSettingsData());
        EXPECT_EQ(site.GetCameraCount(), 2);
        EXPECT_EQ(site.GetCaptureCount(), 1);
        EXPECT_EQ(site.GetCapture(0), array.GetCapture(0));
        ASSERT_GT(site.GetSensorCount(), 0);
        CSensor* north = site.GetSensor(0);
        ASSERT_NE(north, nullptr);
        EXPECT_NE(site.GetSensorCamera(north), nullptr);
        EXPECT_EQ(site.GetSensorCamera(north), north->GetCamera());
        EXPECT_EQ(site.GetSensorImageCount(north), north->GetImageCount());
        EXPECT_EQ(site.GetSensorCamera(nullptr), nullptr);
        EXPECT_EQ(site.GetSensorImageCount(nullptr), 0);
        EXPECT_EQ(site.GetEventQueue(), &runner.Queue());

        // Without a store every picture is refused; with one it gets the key.
        CKxImageJPEG jpeg;
        EXPECT_EQ(site.StoreImage(jpeg, 7), 0);
        int64_t seen = 0;
        site.SetImageStore([&](CKxImageJPEG&, int64_t key) {
            seen = key;
            return 1;
        });
        EXPECT_EQ(site.StoreImage(jpeg, 7), 1);
        EXPECT_EQ(seen, 7);

        IRIS_SETTINGS iris = site.GetIrisSettings();
        iris.dayHour = 6;
        iris.nightHour = 20;
        site.SetIrisSettings(iris);
        EXPECT_EQ(site.GetIrisSettings().dayHour, 6);
        EXPECT_EQ(site.GetIrisSettings().nightHour, 20);

        runner.Shutdown();
    }
    std::fclose(sink);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
