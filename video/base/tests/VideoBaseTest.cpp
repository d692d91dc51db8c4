/*
 * Checks how the video base builds its windows, from demo movies or from capture boards, ties them
 * to board inputs, routes cameras to them, swaps them between pane and strip and gives them up
 * again. Movies and the capture graph come from factories, so most tests run with streams that
 * never play; the last one plays real clips. A temporary folder holds both the settings file and
 * the demo files, so what a test puts there before Create decides which windows appear.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "site/settings/Settings.h"
#include "tests/kit/Waits.h"
#include "video/base/CameraNavigateDlg.h"
#include "video/base/VideoBase.h"
#include "video/base/tests/VideoBaseFakes.h"
#include "video/tests/VideoTestKit.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

KX_BUILD_STAMP();

using namespace vbtest;
namespace fs = std::filesystem;

namespace {

// A stream that never plays: the movie as the video base sees it.
class IdleStream : public CDirectShowStream
{
public:
    // Shuts the stream down while this class is still whole; once the base destructor runs, a
    // virtual call no longer reaches the OnVideoSample below.
    ~IdleStream() override { Destroy(); }
    void OnVideoSample(double, const BYTE*, long) override {}
};

// Plays whatever file exists.
std::unique_ptr<CDirectShowStream> IdleMovie(const std::string& path)
{
    // With an error code the check does not throw: a missing file or folder just yields false, and
    // the null result tells the video base that there is no such movie.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return nullptr;
    return std::make_unique<IdleStream>();
}

// Accepts any route or standard. The graph owns the switcher, so it notes the standards in a
// vector of the test, where they can be read.
class RecordingSwitcher : public IVideoInputSwitcher
{
public:
    RecordingSwitcher(int pins, std::vector<long>* standards) : m_nPins(pins), m_pStandards(standards) {}
    int GetPinCount() override { return m_nPins; }
    int GetPinType(int) override { return kCamera; }
    BOOL Route(int) override { return TRUE; }
    BOOL SetStandard(long standard) override
    {
        m_pStandards->push_back(standard);
        return TRUE;
    }

private:
    int m_nPins;
    std::vector<long>* m_pStandards;
};

// Live test pictures as capture devices, each with pins inputs.
class FixtureGraph : public CDirectShowBase
{
public:
    FixtureGraph(int devices, int pins, std::vector<long>* standards) : m_nDevices(devices)
    {
        SetSourceFactory([](const std::string&) -> GstElement* {
            GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
            // A live source delivers pictures at the pace of real time, as a camera does, rather
            // than as fast as they are consumed.
            g_object_set(e, "is-live", TRUE, nullptr);
            return e;
        });
        // Pins and the pointer are captured by value because the factory is called later, when the
        // constructor's parameters are gone.
        SetSwitcherFactory([pins, standards](const std::string&) -> std::unique_ptr<IVideoInputSwitcher> {
            return std::make_unique<RecordingSwitcher>(pins, standards);
        });
    }

protected:
    BOOL EnumerateInputs(CKxDirectShowVideoInputEnum& list) override
    {
        // The paths just have to differ; the source factory above ignores them and opens no
        // device.
        for (int d = 0; d < m_nDevices; ++d)
            list.Add({"Test camera", "/dev/video" + std::to_string(d)});
        return list.GetCount() > 0;
    }

private:
    int m_nDevices;
};

class VideoBaseTest : public ::testing::Test
{
protected:
    // settings needs the path of dir and base needs site, so both are declared before their users.
    // The fresh folder means that a test starts without stored values.
    VideoBaseTest() : settings(plat::JoinPath(dir.Path(), "registry.dat")), base(&site)
    {
        plat::SetClock(&clock);
        settings.Create(settings::kKeyName);
        site.folder = dir.Path();
        site.boards.push_back(&board);
        board.CreatePins(2, 0);
        base.SetMovieFactory(&IdleMovie);
    }
    ~VideoBaseTest() override
    {
        // Windows and streams go while the fake clock is still set. Some tests have called Destroy
        // themselves, so it has to bear a second call.
        base.Destroy();
        plat::SetClock(nullptr);
    }
    // One byte is enough, since IdleMovie looks only at whether the file exists.
    void Touch(const char* name) { std::ofstream(plat::JoinPath(dir.Path(), name)) << "x"; }

    plat::FakeClock clock;
    plat::TempDir dir;
    CSettings settings;
    FakeSite site;
    CVideoCaptureDevice board;
    QWidget parent;
    CVideoBase base;
};

TEST_F(VideoBaseTest, DemoWithOnlyTheFirstMovieHasOneWindow)
{
    CKxLogCapture log(4);
    site.demo = 1;
    Touch("demo1.avi");
    CVideoCamera a, b;
    ASSERT_TRUE(Cable(&a, 0, &board, 0));
    ASSERT_TRUE(Cable(&b, 0, &board, 1));
    // The missing second movie makes Create fail, yet the window of the first stays usable.
    EXPECT_FALSE(base.Create(&parent, &settings));
    ASSERT_EQ(base.GetWindowCount(), 1);
    CDDVideoWnd* w = base.GetWindow(0);
    // A new window waits hidden and off the visible area until a pane or strip takes it.
    EXPECT_EQ(w->geometry(), QRect(-100, -100, 16, 12));
    EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(w->GetOwner(), &base);
    EXPECT_EQ(board.GetSource(0), w);
    // Input 1 has a camera cabled to it but no movie, so it gets no window.
    EXPECT_EQ(board.GetSource(1), nullptr);
    EXPECT_EQ(log.Count("Board 0, Input 1"), 1);

    Touch("demo2.avi");
    // Creating again starts over: the count is 2, not the old window plus two new ones.
    EXPECT_TRUE(base.Create(&parent, &settings));
    EXPECT_EQ(base.GetWindowCount(), 2);
    EXPECT_EQ(base.GetHandedOut(), 2);
}

TEST_F(VideoBaseTest, DemoFilesAreFoundBesideTheSiteFirst)
{
    Touch("demo1.avi");
    EXPECT_EQ(CVideoBase::ResolveDemoFile("demo1.avi", dir.Path()), plat::JoinPath(dir.Path(), "demo1.avi"));
    // A file that is not found comes back as the bare name, without the folder.
    EXPECT_EQ(CVideoBase::ResolveDemoFile("demo9.avi", dir.Path()), "demo9.avi");
}

TEST_F(VideoBaseTest, StandardsOfTheBoards)
{
    // Code 1 maps to 0x1; 0 and codes outside the known range, such as 2 and -1, give 0x10.
    const std::pair<int, long> cases[] = {{0, 0x10}, {1, 0x1}, {2, 0x10}, {-1, 0x10}};
    for (auto [code, standard] : cases)
        EXPECT_EQ(CVideoBase::StandardOf(code), standard) << code;
}

TEST_F(VideoBaseTest, LiveWindowsLinkedToTheirStreamAndValuesWrittenAtShutdown)
{
    std::vector<long> standards;
    base.SetGraphFactory([&] { return std::make_unique<FixtureGraph>(1, 2, &standards); });
    CVideoCamera a, b;
    ASSERT_TRUE(Cable(&a, 0, &board, 0));
    ASSERT_TRUE(Cable(&b, 0, &board, 1));
    // Board numbers count from 1 and streams from 0, so board 1 belongs to stream 0.
    board.SetBoardNumber(1);
    board.SetStandard(CVideoCaptureDevice::STANDARD_NTSC);
    ASSERT_TRUE(base.Create(&parent, &settings));
    ASSERT_EQ(base.GetWindowCount(), 2);
    EXPECT_EQ(base.GetFramesPerInput(), 3);
    EXPECT_EQ(base.GetVideoStandard(), 0);
    CDirectShowStreamVideo* stream = base.GetGraph()->GetStream(0);
    // One device with two inputs has a single stream, so both windows share it and are told apart
    // by their input number.
    EXPECT_EQ(base.FindStreamOf(base.GetWindow(0)), stream);
    EXPECT_EQ(base.FindStreamOf(base.GetWindow(1)), stream);
    EXPECT_EQ(base.GetWindow(1)->m_nInput.load(), 1);
    ASSERT_FALSE(standards.empty());
    // The board's own standard reaches the switcher, while the value of the video base above stays
    // 0.
    EXPECT_EQ(standards.back(), 0x1);
    EXPECT_EQ(stream->GetFramesPerInput(), 3);

    // A rejected rate leaves the old one in force, and that is what Destroy then stores.
    EXPECT_FALSE(base.SetFramesPerInput(60));
    EXPECT_EQ(base.GetFramesPerInput(), 3);
    base.Destroy();
    // Start values that differ from the expected 3 and 0, so a read that writes nothing is
    // noticed.
    int fps = 0, standard = -1;
    EXPECT_TRUE(settings.ReadInt(settings::kVideoFps, &fps));
    EXPECT_TRUE(settings.ReadInt(settings::kVideoStandard, &standard));
    EXPECT_EQ(fps, 3);
    EXPECT_EQ(standard, 0);
    EXPECT_EQ(base.GetWindowCount(), 0);
    EXPECT_EQ(board.GetSource(0), nullptr);

    // A board whose number has no stream gets a window that stays black.
    board.SetBoardNumber(3);
    ASSERT_TRUE(base.Create(&parent, &settings));
    EXPECT_EQ(base.FindStreamOf(base.GetWindow(0)), nullptr);
    // An accepted rate reaches the running stream and the settings at once, without waiting for
    // Destroy.
    EXPECT_TRUE(base.SetFramesPerInput(5));
    EXPECT_EQ(base.GetGraph()->GetStream(0)->GetFramesPerInput(), 5);
    EXPECT_TRUE(settings.ReadInt(settings::kVideoFps, &fps));
    EXPECT_EQ(fps, 5);
}

TEST_F(VideoBaseTest, InitializeRoutesFirstCameraAndSizesRings)
{
    site.demo = 1;
    Touch("demo1.avi");
    Touch("demo2.avi");
    CVideoCamera first, second;
    // Both cameras share the matrix's one output, so just one of them can be led to board input 0
    // at a time.
    FakeSwitch matrix(2, 1);
    ASSERT_TRUE(Cable(&first, 0, &matrix, 0));
    ASSERT_TRUE(Cable(&second, 0, &matrix, 1));
    ASSERT_TRUE(Cable(&matrix, 0, &board, 0));
    site.cameras = {&first, &second};
    // The first sensor asks for 25 images, but the window's preview length ends at 10.
    FakeSensor s1{&first, 25}, s2{&second, 2};
    site.sensors = {&s1, &s2};
    first.SetLock(TRUE); // left over from the set-up
    ASSERT_TRUE(base.Create(&parent, &settings));
    base.Initialize();
    CDDVideoWnd* w = base.GetWindow(0);
    // The route stays pending because the matrix has not confirmed the crossing yet; the second
    // camera gets no target.
    EXPECT_EQ(first.GetPendingTarget(), board.GetInput(0));
    EXPECT_EQ(second.GetPendingTarget(), nullptr);
    EXPECT_EQ(w->GetCamera(), &first);
    EXPECT_EQ(w->GetPreviewLength(), 10);
    EXPECT_FALSE(first.GetLock());
    // Confirmed, the shown route keeps its crossings, so a Foto can walk them.
    matrix.confirmAll = true;
    // The camera's check asks the matrix again after 50 ms. Now confirmed, the target is cleared
    // but the route remains.
    clock.Advance(50);
    first.CheckState();
    EXPECT_EQ(first.GetPendingTarget(), nullptr);
    EXPECT_EQ(first.GetOutputPin()->GetRouteEnd(), board.GetInput(0));
    EXPECT_EQ(matrix.GetInput(0)->GetRoutePartner(), matrix.GetOutput(0));

    // Once only: a lock taken since stays.
    second.SetLock(TRUE);
    // If the set-up ran again it would clear this lock, as it did the first camera's.
    base.Initialize();
    EXPECT_TRUE(second.GetLock());
}

TEST_F(VideoBaseTest, ControlledVideoSwapsPaneAndStrip)
{
    CKxLogCapture log(4);
    site.demo = 1;
    Touch("demo1.avi");
    Touch("demo2.avi");
    ASSERT_TRUE(base.Create(&parent, &settings));
    CVideoFrameWnd pane;
    CVideoListWnd strip;
    ASSERT_TRUE(pane.Create(&parent, 0, 0, 400, 300));
    ASSERT_TRUE(strip.Create(&parent, 0, 300, 400, 130));
    CCameraNavigateDlg panel(&base, &site);
    base.SetPanes(&pane, &strip, &panel);
    CDDVideoWnd* a = base.GetWindow(0);
    CDDVideoWnd* b = base.GetWindow(1);
    pane.SetVideoWnd(a);
    strip.AddVideo(b);

    base.SetVideoLocked(TRUE);
    base.SetControlledVideo(b);
    EXPECT_EQ(pane.GetVideoWnd(), a);
    base.SetVideoLocked(FALSE);
    base.SetControlledVideo(b);
    EXPECT_EQ(pane.GetVideoWnd(), b);
    EXPECT_EQ(panel.GetVideoSource(), b);
    // The strip still holds one window: b left for the pane and a took its place.
    EXPECT_EQ(strip.GetItemCount(), 1);
    // One line for two calls: the one made under the lock changed nothing and logged nothing.
    EXPECT_EQ(log.Count("Set video wnd"), 1);
    base.SetControlledVideo(b);
    EXPECT_EQ(log.Count("already is in main video wnd"), 1);
    base.Destroy();
    EXPECT_EQ(pane.GetVideoWnd(), nullptr);
    EXPECT_EQ(panel.GetVideoSource(), nullptr);
}

TEST_F(VideoBaseTest, PanesDestroyedFirstTakeTheirWindows)
{
    site.demo = 1;
    Touch("demo1.avi");
    Touch("demo2.avi");
    CVideoCamera cam;
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    ASSERT_TRUE(base.Create(&parent, &settings));
    {
        // At the end of this block pane and strip delete the windows they hold as Qt children. The
        // video base has to forget them then, or the Destroy below would touch deleted windows.
        CVideoFrameWnd pane;
        CVideoListWnd strip;
        ASSERT_TRUE(pane.Create(&parent, 0, 0, 400, 300));
        ASSERT_TRUE(strip.Create(&parent, 0, 300, 400, 130));
        CCameraNavigateDlg panel(&base, &site);
        base.SetPanes(&pane, &strip, &panel);
        pane.SetVideoWnd(base.GetWindow(0));
        strip.AddVideo(base.GetWindow(1));
    }
    EXPECT_EQ(base.GetWindowCount(), 0); // both were children of the pane and the strip
    EXPECT_EQ(base.GetHandedOut(), 0);
    EXPECT_EQ(board.GetSource(0), nullptr);
    base.Destroy();
    EXPECT_EQ(base.GetWindowCount(), 0);
}

TEST_F(VideoBaseTest, GeneratedMoviesPlayAndDriveTheDemoClock)
{
    CKxLogCapture log(8);
    site.demo = 1;
    plat::SetClock(nullptr); // the movies run on real time
    ASSERT_TRUE(videotest::MakeClip(plat::JoinPath(dir.Path(), "demo1.avi"), 25));
    ASSERT_TRUE(videotest::MakeClip(plat::JoinPath(dir.Path(), "demo2.avi"), 25));
    // A separate video base without IdleMovie, so the clips are really decoded.
    CVideoBase live(&site);
    ASSERT_TRUE(live.Create(&parent, &settings));
    ASSERT_EQ(live.GetWindowCount(), 2);
    auto reached = [&](int clip, double from) {
        for (auto& [c, s] : site.demoTimes)
            if (c == clip && s >= from)
                return true;
        return false;
    };
    // Runs the event loop until both clips pass one second, or gives up at the time limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reached(0, 1.0) && reached(1, 1.0); }, kit::kEventuallyMs));
    // Stopped before the checks, so that no new times are added while the list is read.
    live.Destroy();
    // Clips count from 0: demo1.avi is clip 0 and demo2.avi clip 1.
    EXPECT_GE(log.Count("clip 0 at 1 s"), 1);
    EXPECT_GE(log.Count("clip 1 at 0 s"), 1);
    for (auto& [c, s] : site.demoTimes)
        EXPECT_TRUE(s >= 0 && s < 3.0) << c << " " << s;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
