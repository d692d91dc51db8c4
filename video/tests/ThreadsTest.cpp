#include "video/stream/DirectShowStreamMovie.h"
#include "video/wnd/VideoWnd.h"

#include "platform/Files.h"
#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

KX_BUILD_STAMP();

namespace {


class CountingOwner : public IVideoWndOwner
{
public:
    void SetControlledVideo(CVideoCaptureWnd*) override {}
    void OnDemoVideoTime(CDDVideoWnd*, double) override { ++frames; }
    int frames = 0;
};

class PaintCountingWnd : public CDDVideoWnd
{
public:
    using CDDVideoWnd::CDDVideoWnd;
    int paints = 0;

protected:
    void OnDraw(QPainter* dc) override
    {
        CDDVideoWnd::OnDraw(dc);
        ++paints;
    }
};

// Runs the UI thread's events until pred holds or the deadline passes.
template <class Pred>
bool RunUntil(Pred pred, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred())
    {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop; // waits for the next event, at most 10 ms
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

TEST(VideoThreads, MovieStartedAndStoppedWhileTheWindowDraws)
{
    plat::TempDir dir;
    const std::filesystem::path clip = std::filesystem::path(dir.Path()) / "clip.avi";
    ASSERT_TRUE(videotest::MakeClip(clip, 10, 160, 120, 25));
    SETTINGS_DATA site;
    CountingOwner owner;
    PaintCountingWnd wnd(&site, &owner);
    ASSERT_TRUE(wnd.Create(nullptr, 0, 0, 160, 120));
    wnd.SetPreviewLength(3);
    wnd.SetCaptionText("Movie");
    CDirectShowStreamMovie movie;
    CKxImageDIB copy;
    for (int round = 0; round < 50; ++round)
    {
        ASSERT_TRUE(movie.Create(clip)) << round;
        ASSERT_TRUE(movie.LinkVideo(&wnd, 0));
        const int frames = owner.frames;
        const int paints = wnd.paints;
        EXPECT_TRUE(RunUntil([&] { return owner.frames >= frames + 2 && wnd.paints > paints; })) << round;
        wnd.Capture(copy, 0);
        wnd.Capture(copy, 500);
        movie.Destroy();
        EXPECT_EQ(wnd.GetStream(), nullptr);
    }
    // The window going away while the movie plays: it leaves the stream first.
    ASSERT_TRUE(movie.Create(clip));
    ASSERT_TRUE(movie.LinkVideo(&wnd, 0));
    EXPECT_TRUE(RunUntil([&] { return movie.GetSampleCount() > 3; }));
    wnd.DestroyWindow();
    EXPECT_EQ(movie.GetVideoCount(), 0);
    const long long before = movie.GetSampleCount();
    EXPECT_TRUE(RunUntil([&] { return movie.GetSampleCount() > before + 3; })); // the stream plays on
    movie.Destroy();
}

TEST(VideoThreads, TwoMoviesFeedTwoWindows)
{
    plat::TempDir dir;
    const std::filesystem::path clip = std::filesystem::path(dir.Path()) / "clip.avi";
    ASSERT_TRUE(videotest::MakeClip(clip, 10, 160, 120, 25));
    SETTINGS_DATA site;
    CountingOwner owner[2];
    PaintCountingWnd a(&site, &owner[0]), b(&site, &owner[1]);
    ASSERT_TRUE(a.Create(nullptr, 0, 0, 160, 120));
    ASSERT_TRUE(b.Create(nullptr, 0, 0, 160, 120));
    CDirectShowStreamMovie m1, m2;
    ASSERT_TRUE(m1.Create(clip));
    ASSERT_TRUE(m2.Create(clip));
    ASSERT_TRUE(m1.LinkVideo(&a, 0));
    ASSERT_TRUE(m2.LinkVideo(&b, 0));
    // Past a rewind on both.
    EXPECT_TRUE(RunUntil([&] { return m1.GetRewindCount() > 1 && m2.GetRewindCount() > 1 && a.paints > 2 && b.paints > 2; }));
    m2.Destroy();
    m1.Destroy();
}

// The application lives on main's stack and goes before the exit handlers run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
