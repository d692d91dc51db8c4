/*
 * Tests the input cycle of a live stream and the capture graph that creates such streams. The
 * cycle tests push numbered frames by hand into a stream, mostly with a switcher that records its
 * calls, and compare which video got which frame and which pins were routed. The graph tests
 * replace device enumeration, sources and switchers with fakes; the last one runs a real pipeline
 * and waits for its frames.
 */
#include "video/stream/DirectShowCaptureGraph.h"

#include "core/base/KxLogCapture.h"
#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <map>

KX_BUILD_STAMP();

using videotest::RecordingVideo;

namespace {

// Records every routing and standard change; pin types as given.
class FakeSwitcher : public IVideoInputSwitcher
{
public:
    // The vectors are borrowed from the test and written on each change, so they must stay alive
    // while frames are fed.
    explicit FakeSwitcher(std::vector<int> types, std::vector<int>* routes, std::vector<long>* standards = nullptr)
        : m_types(std::move(types)), m_routes(routes), m_standards(standards)
    {
    }
    int GetPinCount() override { return static_cast<int>(m_types.size()); }
    int GetPinType(int pin) override { return m_types[static_cast<size_t>(pin)]; }
    BOOL Route(int pin) override
    {
        m_routes->push_back(pin);
        return TRUE;
    }
    BOOL SetStandard(long standard) override
    {
        if (m_standards)
            m_standards->push_back(standard);
        return TRUE;
    }

private:
    std::vector<int> m_types;
    std::vector<int>* m_routes;
    std::vector<long>* m_standards;
};

// A live stream fed by hand: frame i carries sample time i.
class CycleFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KxGstInit());
        m_sink = gst_element_factory_make("appsink", nullptr);
        // A new element carries a floating reference; sinking it gives the fixture a reference of
        // its own, which TearDown drops.
        gst_object_ref_sink(m_sink);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so the videos would go before the stream.
        // Resetting here tears the stream down while its videos and sink still exist.
        stream.Reset();
        gst_object_unref(m_sink);
    }
    void Init(std::unique_ptr<IVideoInputSwitcher> switcher) { ASSERT_TRUE(stream.Init(std::move(switcher), m_sink)); }
    // Feeds both ends of the range, each as a top-down 4 x 2 picture: 4 * 3 = 12 bytes a row need
    // no padding, which makes 24 in all.
    void Feed(int from, int to)
    {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 4;
        h.biHeight = -2;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = 24;
        BYTE bits[24] = {};
        for (int i = from; i <= to; ++i)
            stream.DeliverSample(h, i, bits, 24);
    }
    // Which video got which frames, in order: video index -> frame numbers.
    static std::vector<int> Frames(RecordingVideo& v)
    {
        std::vector<int> out;
        for (double t : v.Times())
            out.push_back(static_cast<int>(t));
        return out;
    }

    CDirectShowStreamVideo stream;
    GstElement* m_sink = nullptr;
    RecordingVideo v[3];
    std::vector<int> routes;
};

const std::vector<int> kFourPins = {IVideoInputSwitcher::kTuner, IVideoInputSwitcher::kCamera,
                                    IVideoInputSwitcher::kCamera, IVideoInputSwitcher::kOther};

} // namespace

TEST_F(CycleFixture, ThreeInputsTakeTurnsEveryThirdFrame)
{
    Init(std::make_unique<FakeSwitcher>(kFourPins, &routes));
    EXPECT_EQ(stream.GetInputCount(), 3); // the fourth pin carries no video
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stream.LinkVideo(&v[i], i));
    // Frame 1 routes input 0 and counts as settling, 2 is dropped, 3 is delivered and input 1
    // routed. From then on each turn takes three frames; 19 and 20 are still settling for input 0.
    Feed(1, 20);
    EXPECT_EQ(Frames(v[0]), (std::vector<int>{3, 12}));
    EXPECT_EQ(Frames(v[1]), (std::vector<int>{6, 15}));
    EXPECT_EQ(Frames(v[2]), (std::vector<int>{9, 18}));
    // Routed before the first delivery, then after each one.
    EXPECT_EQ(routes, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST_F(CycleFixture, FramesPerInputZeroDeliversEveryFrame)
{
    Init(std::make_unique<FakeSwitcher>(kFourPins, &routes));
    // With 0 no frame is held back for settling: each one after the first is delivered and moves
    // the input on. A setting of 1 would act the same.
    stream.SetFramesPerInput(0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stream.LinkVideo(&v[i], i));
    Feed(1, 7);
    // Frame 1 was taken before input 0 was ever routed: it is nobody's.
    EXPECT_EQ(Frames(v[0]), (std::vector<int>{2, 5}));
    EXPECT_EQ(Frames(v[1]), (std::vector<int>{3, 6}));
    EXPECT_EQ(Frames(v[2]), (std::vector<int>{4, 7}));
}

TEST_F(CycleFixture, FirstFrameWaitsForItsInput)
{
    std::vector<long> standards;
    Init(std::make_unique<FakeSwitcher>(kFourPins, &routes, &standards));
    v[0].m_nStandard = 0x10;
    // The video sits on input 2 while nothing is routed yet, so frame 1 only triggers the route.
    // With one active video the settling wait does not apply, and frame 2 is delivered at once.
    ASSERT_TRUE(stream.LinkVideo(&v[0], 2));
    Feed(1, 4);
    // One video: every frame after its input was routed, and the input never moves.
    EXPECT_EQ(Frames(v[0]), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(routes, (std::vector<int>{2}));
    EXPECT_EQ(stream.GetCurrentInput(), 2);
}

TEST_F(CycleFixture, InactiveVideosAreSkippedAndStandardsSwitched)
{
    std::vector<long> standards;
    Init(std::make_unique<FakeSwitcher>(kFourPins, &routes, &standards));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stream.LinkVideo(&v[i], i));
    // Two active videos remain, so the settling wait still applies. After frame 3 the search
    // passes over video 1, sets standard 0x1 for video 2 and routes input 2, whose frame 6 is then
    // delivered.
    v[1].m_bActive = FALSE;
    v[2].m_nStandard = 0x1;
    Feed(1, 12);
    EXPECT_EQ(Frames(v[0]), (std::vector<int>{3, 9}));
    EXPECT_TRUE(Frames(v[1]).empty());
    EXPECT_EQ(Frames(v[2]), (std::vector<int>{6, 12}));
    EXPECT_EQ(standards, (std::vector<long>{0x1})); // 0 asks for nothing: set once
    EXPECT_EQ(stream.GetCurrentStandard(), 0x1);
}

TEST_F(CycleFixture, NoSwitcherMeansOneInputAndNoRouting)
{
    Init(nullptr);
    EXPECT_EQ(stream.GetInputCount(), 1);
    EXPECT_TRUE(stream.RouteInput(0));
    EXPECT_FALSE(stream.RouteInput(1));
    EXPECT_FALSE(stream.SetVideoStandard(0x10));
    ASSERT_TRUE(stream.LinkVideo(&v[0], 0));
    // Without a switcher there is no wrong input to wait out, so frame 1 already counts. The
    // current input stays -1 because no route is ever made.
    Feed(1, 5);
    EXPECT_EQ(Frames(v[0]), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(stream.GetCurrentInput(), -1);
}

TEST_F(CycleFixture, NoActiveVideoTakesNothing)
{
    Init(std::make_unique<FakeSwitcher>(kFourPins, &routes));
    ASSERT_TRUE(stream.LinkVideo(&v[0], 0));
    v[0].m_bActive = FALSE;
    // With no active video the cycle returns before it looks at routing, so not even the first
    // route happens.
    Feed(1, 5);
    EXPECT_TRUE(Frames(v[0]).empty());
    EXPECT_TRUE(routes.empty());
}

namespace {

// A graph over named fake devices, each a live test picture.
class FixtureGraph : public CDirectShowBase
{
public:
    FixtureGraph()
    {
        SetSourceFactory([](const std::string&) -> GstElement* {
            GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
            // A live source produces its frames in real time, as a camera would.
            g_object_set(e, "is-live", TRUE, nullptr);
            return e;
        });
        SetSwitcherFactory([](const std::string&) { return std::unique_ptr<IVideoInputSwitcher>(); });
    }
    std::vector<std::string> devices;

protected:
    BOOL EnumerateInputs(CKxDirectShowVideoInputEnum& list) override
    {
        for (const std::string& d : devices)
            list.Add({"Test camera " + d, d});
        if (list.GetCount() == 0)
        {
            CKxLogger::Log(0, KX_ERROR, this, "FixtureGraph", "%s", "no devices");
            return FALSE;
        }
        return TRUE;
    }
};

} // namespace

TEST(CaptureGraph, StreamsAreKeptPerDevice)
{
    CKxLogCapture log(4);
    FixtureGraph graph;
    EXPECT_EQ(graph.CreateStream("/dev/video0"), nullptr);
    EXPECT_TRUE(log.Has("Capture graph was not built yet"));
    ASSERT_TRUE(graph.Create());
    // The counter is not tied to one graph and other tests may have raised it, so the checks are
    // relative to n. The second stream's grabber is named with n + 1, the value the counter had
    // just before that stream was made.
    const int n = CKxDirectShowCaptureGraph::GetFilterNumber();
    CDirectShowStreamVideo* a = graph.CreateStream("/dev/video0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CKxDirectShowCaptureGraph::GetFilterNumber(), n + 1);
    EXPECT_EQ(graph.CreateStream("/dev/video0"), a); // the same device: the same stream
    EXPECT_EQ(CKxDirectShowCaptureGraph::GetFilterNumber(), n + 1);
    CDirectShowStreamVideo* b = graph.CreateStream("/dev/video1");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(graph.GetStreamCount(), 2);
    EXPECT_EQ(graph.GetStream(1), b);
    EXPECT_EQ(graph.GetStream(2), nullptr);
    EXPECT_EQ(graph.GetStream(-1), nullptr);
    char name[64];
    std::snprintf(name, sizeof name, "Sample Grabber Filter %d", n + 1);
    gchar* got = gst_element_get_name(b->GetGrabber());
    EXPECT_STREQ(got, name);
    g_free(got);
}

TEST(CaptureGraph, RebuildNeedsADevice)
{
    CKxLogCapture log(4);
    FixtureGraph graph;
    EXPECT_FALSE(graph.Rebuild());
    EXPECT_TRUE(log.Has("CKxDirectShowCaptureGraph::Stop", "VideoInputEnum.Create failed"));
    EXPECT_EQ(graph.GetStreamCount(), 0);
    // A failed rebuild must not spoil the graph: the same object succeeds once devices are
    // present.
    graph.devices = {"/dev/video0", "/dev/video2"};
    EXPECT_TRUE(graph.Rebuild());
    EXPECT_EQ(graph.GetStreamCount(), 2);
}

TEST(CaptureGraph, LiveTestPictureReachesItsVideo)
{
    FixtureGraph graph;
    graph.devices = {"test0"};
    ASSERT_TRUE(graph.Rebuild());
    CDirectShowStreamVideo* stream = graph.GetStream(0);
    ASSERT_NE(stream, nullptr);
    RecordingVideo video;
    ASSERT_TRUE(stream->LinkVideo(&video, 0));
    ASSERT_TRUE(graph.Start());
    EXPECT_TRUE(video.WaitFor([](const std::vector<double>& t) { return t.size() >= 5; }));
    {
        // The pipeline is still running here, so the frame is read under its lock to keep it from
        // changing meanwhile.
        CKxLock lock(video.m_Frame.GetLock());
        ASSERT_NE(video.m_Frame.m_pInfo, nullptr);
        EXPECT_EQ(static_cast<int>(video.m_Frame.m_pInfo->biWidth), 320); // videotestsrc's own size
        EXPECT_EQ(static_cast<int>(video.m_Frame.m_pInfo->biHeight), -240);
    }
    EXPECT_TRUE(graph.Stop());
    // Counted after Stop, so a frame delivered during Destroy would show up as a difference.
    // Destroy must also unlink the video, which outlives the streams here.
    const size_t n = video.Count();
    graph.Destroy();
    EXPECT_EQ(video.Count(), n);
    EXPECT_EQ(video.GetStream(), nullptr);
    EXPECT_FALSE(graph.Stop()); // nothing left to stop
}
