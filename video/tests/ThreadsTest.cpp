#include "video/stream/DirectShowStreamMovie.h"
#include "video/wnd/VideoWnd.h"

#include "platform/Files.h"
#include "tests/kit/Waits.h"
#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <thread>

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
    // A paint called straight from the test, with no Qt frame under our code.
    void DrawInto(QImage& image)
    {
        QPainter p(&image);
        OnDraw(&p);
    }

protected:
    void OnDraw(QPainter* dc) override
    {
        CDDVideoWnd::OnDraw(dc);
        ++paints;
    }
};

// Runs the UI thread's events until pred holds or the deadline passes.
template <class Pred>
bool RunUntil(Pred pred, int ms = kit::kEventuallyMs)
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

// Hands frames to its videos like the movie stream; fed by a plain thread, so that no
// GStreamer frame sits under our code in the race detector's stacks.
class ForwardingStream : public CDirectShowStream
{
public:
    ~ForwardingStream() override { Destroy(); }
    void OnVideoSample(double t, const BYTE* bits, long) override
    {
        for (int i = 0; i < CDirectShowVideoLink::GetPartnerCount(); ++i)
            CDirectShowVideoLink::GetPartner(i)->UpdateVideo(&m_Header, bits, t);
    }
};

} // namespace

TEST(VideoThreads, FeederThreadAgainstTheWindow)
{
    SETTINGS_DATA site;
    CountingOwner owner;
    PaintCountingWnd wnd(&site, &owner);
    ASSERT_TRUE(wnd.Create(nullptr, 0, 0, 160, 120));
    ForwardingStream stream;
    auto* callback = new CDirectShowSampleGrabberCB();
    ASSERT_TRUE(stream.CDirectShowCallbackLink::Link(callback));
    ASSERT_TRUE(stream.LinkVideo(&wnd, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        videotest::Frame small(64, 48, 10, 20, 30), large(128, 96, 30, 20, 10);
        for (int k = 0; !stop.load(); ++k)
        {
            const videotest::Frame& f = k % 7 ? small : large; // the size changes now and then
            callback->BufferCB(f.header, k * 0.04, f.bits.data(), static_cast<long>(f.header.biSizeImage));
            sent.fetch_add(1);
        }
    });
    CKxImageDIB copy;
    for (int round = 0; round < 200; ++round)
    {
        wnd.SetPreviewLength(round % 4);
        wnd.Capture(copy, 0);
        wnd.Capture(copy, 500);
        if (round % 10 == 0)
        {
            stream.UnlinkVideo(&wnd);
            stream.LinkVideo(&wnd, 0);
        }
        QImage image(160, 120, QImage::Format_RGB32);
        wnd.DrawInto(image);
        QCoreApplication::processEvents();
    }
    EXPECT_GT(wnd.paints, 100);
    // The stream lets go of the callback while frames still come: they go nowhere.
    stream.Destroy();
    const int after = sent.load();
    while (sent.load() < after + 100)
        std::this_thread::yield();
    stop.store(true);
    feeder.join();
    callback->Release();
    EXPECT_EQ(wnd.GetStream(), nullptr);
}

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
