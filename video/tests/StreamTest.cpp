/*
 * Plays generated clips and hand-made buffers through the stream classes and checks what comes out
 * at the far end. The movie tests share one clip, written once for the suite, and wait on recorded
 * sample times, so they follow the streaming thread without sleeping. The link tests call the link
 * methods and the callback directly, with no pipeline running. The frame tests give caps and byte
 * buffers to the helpers that build DIB headers and rows. Tests that make GStreamer objects
 * themselves call KxGstInit first; the movie tests get it through MakeClip.
 */
#include "video/stream/DirectShowStreamMovie.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <fstream>

KX_BUILD_STAMP();

using videotest::RecordingVideo;

namespace {

// A stream whose frames only count; the callback object is linked by hand.
class CountingStream : public CDirectShowStream
{
public:
    // Destroy runs here because the override below is still in place at this point; once this
    // destructor has ended, a virtual call would reach the base class instead.
    ~CountingStream() override { Destroy(); }
    void OnVideoSample(double, const BYTE*, long) override { ++frames; }
    int frames = 0;
};

// Encoding a clip runs a whole pipeline, so it is done once and kept in statics. The tests only
// read or copy the clip, which keeps them independent of their order.
class MovieTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new plat::TempDir();
        s_clip = std::filesystem::path(s_dir->Path()) / "clip.avi";
        ASSERT_TRUE(videotest::MakeClip(s_clip, 12)); // 1.2 s at 10 fps
    }
    static void TearDownTestSuite()
    {
        // Held by pointer so that its destructor runs at the end of the suite and not during
        // static destruction.
        delete s_dir;
        s_dir = nullptr;
    }
    static plat::TempDir* s_dir;
    static std::filesystem::path s_clip;
};
plat::TempDir* MovieTest::s_dir = nullptr;
std::filesystem::path MovieTest::s_clip;

} // namespace

TEST_F(MovieTest, FramesArriveAndLoopBackToTimeZero)
{
    CDirectShowStreamMovie movie;
    RecordingVideo video;
    ASSERT_TRUE(movie.Create(s_clip));
    ASSERT_TRUE(movie.LinkVideo(&video, 0)); // Create starts afresh: videos link afterwards
    // Past the end of the clip the sample time goes back to 0 and frames keep coming.
    ASSERT_TRUE(video.WaitFor([](const std::vector<double>& t) {
        // Looks for a step back in time with at least three frames after it: a drop at index 12
        // needs 16 entries. That shows that playback went on after the rewind.
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i] < t[i - 1] && t.size() > i + 3)
                return true;
        return false;
    }));
    // A copy taken under the recorder's lock, since the movie still adds times while the checks
    // run.
    const std::vector<double> t = video.Times();
    // Frames are 0.1 s apart, so 0.11 allows for being one frame off, such as a first recorded
    // frame at 0.1.
    EXPECT_NEAR(t.front(), 0.0, 0.11);
    size_t back = 1;
    // Needs no bounds check: the wait above has seen a drop, and times are only ever appended.
    while (t[back] >= t[back - 1])
        ++back;
    // Twelve frames at 10 fps start at 0.0, so the last one starts at 11 * 0.1 = 1.1 s.
    EXPECT_NEAR(t[back - 1], 1.1, 0.11); // the last frame of the clip
    EXPECT_NEAR(t[back], 0.0, 0.11);     // and the first again
    EXPECT_GE(movie.GetRewindCount(), 1);

    BITMAPINFOHEADER h;
    ASSERT_TRUE(movie.GetHeader(&h));
    EXPECT_EQ(static_cast<int>(h.biWidth), 160);
    EXPECT_EQ(static_cast<int>(h.biHeight), -120); // top-down rows, as GStreamer gives them
    EXPECT_EQ(static_cast<int>(h.biBitCount), 24);
    {
        // The movie is still running and may replace the frame at any moment. The block gives the
        // lock back before Destroy is called.
        CKxLock lock(video.m_Frame.GetLock());
        ASSERT_NE(video.m_Frame.m_pInfo, nullptr);
        EXPECT_EQ(static_cast<int>(video.m_Frame.m_pInfo->biHeight), -120);
    }
    movie.Destroy();
    // Counted after Destroy has returned, so a frame arriving later would show as a difference
    // below.
    const size_t n = video.Count();
    EXPECT_EQ(movie.GetVideoCount(), 0);
    EXPECT_EQ(video.GetStream(), nullptr);
    EXPECT_EQ(video.Count(), n); // nothing after Destroy
}

TEST_F(MovieTest, FilesWithoutVideoFailCleanly)
{
    CKxLogCapture log(12);
    plat::TempDir dir;
    const std::filesystem::path text = std::filesystem::path(dir.Path()) / "notes.avi";
    std::ofstream(text) << "this is no movie at all\n";
    // A long path is used whole, never cut.
    std::filesystem::path deep = dir.Path();
    // Each folder adds 21 characters and a separator, about 660 in all, while every single name
    // stays short enough for the file system.
    for (int i = 0; i < 30; ++i)
        deep /= "folder-of-a-long-name";
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(s_clip, deep / "clip.avi");
    ASSERT_GT(deep.string().size(), 260u);

    struct Case
    {
        std::filesystem::path path;
        bool plays;
    } cases[] = {
        {text, false},
        {std::filesystem::path(dir.Path()) / "missing.avi", false},
        {dir.Path(), false},
        {deep / "clip.avi", true},
    };
    for (const Case& c : cases)
    {
        // The video is declared after the movie and so goes first: in the playing case its
        // destructor unlinks it from a stream that is still running.
        CDirectShowStreamMovie movie;
        RecordingVideo video;
        EXPECT_EQ(movie.Create(c.path), c.plays ? TRUE : FALSE) << c.path;
        EXPECT_EQ(movie.IsRunning(), c.plays) << c.path;
        // Linking does not depend on playback: it succeeds even after Create has failed.
        EXPECT_TRUE(movie.LinkVideo(&video, 0));
        if (c.plays)
        {
            EXPECT_TRUE(video.WaitFor([](const std::vector<double>& t) { return !t.empty(); }));
        }
    }
    // The capture spans the whole loop, so both messages must turn up somewhere among the three
    // failing cases.
    EXPECT_TRUE(log.Has("CDirectShowStreamMovie::Create", "Cannot play"));
    EXPECT_TRUE(log.Has("CDirectShowStreamMovie::Create", "No movie file"));
}

TEST(StreamLinks, EachInputBelongsToOneVideo)
{
    // The stream is declared before the videos, so they are destroyed first and can still unlink
    // from it.
    CountingStream stream;
    RecordingVideo a, b, c;
    struct Step
    {
        RecordingVideo* video;
        int input;
        BOOL result;
    } steps[] = {
        {&a, 2, TRUE},  {&b, 2, FALSE}, // input 2 is a's
        {&a, 2, TRUE},                  // a again: still TRUE
        {&b, 1, TRUE},  {&c, 1, FALSE}, {&a, 0, TRUE}, // a moves to input 0
        {&c, 2, TRUE},                  // input 2 is free again
        {nullptr, 3, FALSE},
    };
    // The steps share one stream and build on each other's links, so their order is part of the
    // test.
    for (const Step& s : steps)
        EXPECT_EQ(stream.LinkVideo(s.video, s.input), s.result) << s.input;
    EXPECT_EQ(a.m_nInput.load(), 0);
    EXPECT_EQ(b.m_nInput.load(), 1);
    EXPECT_EQ(c.m_nInput.load(), 2);
    EXPECT_EQ(stream.GetVideoCount(), 3);

    // A video belongs to one stream only.
    CountingStream other;
    // Input 5 is free on this stream; the refusal comes from a's existing link alone.
    EXPECT_FALSE(other.LinkVideo(&a, 5));
    EXPECT_EQ(a.GetStream(), &stream);
    EXPECT_TRUE(stream.UnlinkVideo(&b));
    EXPECT_EQ(stream.GetVideoCount(), 2);
    // Once unlinked, b may join another stream, on an input number that the first stream had used
    // too.
    EXPECT_TRUE(other.LinkVideo(&b, 1));
}

TEST(StreamLinks, CallbackAfterUnlinkDoesNothing)
{
    CountingStream stream;
    auto* callback = new CDirectShowSampleGrabberCB();
    // The stream has a link base for videos and one for the callback; the qualified name picks the
    // second.
    ASSERT_TRUE(stream.CDirectShowCallbackLink::Link(callback));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 4;
    h.biHeight = -2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    // Four pixels of 3 bytes make a 12-byte row, already a multiple of 4, so two rows take 24
    // bytes without padding.
    h.biSizeImage = 24;
    BYTE bits[24] = {};
    // The callback calls OnVideoSample before it returns, so the counter can be checked at once.
    EXPECT_EQ(callback->BufferCB(h, 0.5, bits, 24), 0);
    EXPECT_EQ(stream.frames, 1);
    stream.CDirectShowCallbackLink::Unlink(nullptr);
    // Without a stream the callback still returns 0; the frame is dropped and is no error to the
    // caller.
    EXPECT_EQ(callback->BufferCB(h, 0.6, bits, 24), 0);
    EXPECT_EQ(stream.frames, 1);
    // The count keeps the object while anyone holds it.
    EXPECT_EQ(callback->AddRef(), 2);
    EXPECT_EQ(callback->Release(), 1);
    EXPECT_EQ(callback->Release(), 0);
}

TEST(StreamLinks, GrabberMustBeAnAppsink)
{
    ASSERT_TRUE(KxGstInit());
    CountingStream stream;
    EXPECT_FALSE(stream.SetGrabber(nullptr));
    GstElement* notSink = gst_element_factory_make("identity", nullptr);
    ASSERT_NE(notSink, nullptr);
    // A new element has a floating reference. Sinking it makes the reference the test's own, so
    // the element outlives whatever SetGrabber does with it and the later unref is balanced.
    gst_object_ref_sink(notSink);
    EXPECT_FALSE(stream.SetGrabber(notSink));
    EXPECT_EQ(stream.GetGrabber(), nullptr);
    gst_object_unref(notSink);

    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    gst_object_ref_sink(sink);
    EXPECT_TRUE(stream.SetGrabber(sink));
    EXPECT_EQ(stream.GetGrabber(), sink);
    // Destroy has to forget the grabber; the test's own reference keeps the element valid until
    // the unref.
    stream.Destroy();
    EXPECT_EQ(stream.GetGrabber(), nullptr);
    gst_object_unref(sink);
}

TEST(StreamFrames, RowsArePackedOrRefused)
{
    ASSERT_TRUE(KxGstInit());
    // 5 x 3 BGR: DIB rows of 16 bytes (15 and one pad byte).
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGR,width=5,height=3,framerate=10/1");
    BITMAPINFOHEADER h;
    int stride = 0;
    ASSERT_TRUE(KxGstHeaderFromCaps(caps, &h, &stride));
    gst_caps_unref(caps);
    // 5 pixels * 3 bytes = 15, rounded up to 16; three such rows give the 48 bytes of biSizeImage.
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(static_cast<int>(h.biHeight), -3);
    EXPECT_EQ(static_cast<int>(h.biSizeImage), 48);

    std::vector<BYTE> buffer(200);
    // Each byte holds its own offset, so a value in the result tells where in the source it was
    // read.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<BYTE>(i);
    std::vector<BYTE> scratch;
    struct Case
    {
        int stride;
        size_t size;
        bool ok;
        bool copied;
    } cases[] = {
        {16, 48, true, false}, {16, 47, false, false}, // packed alike: the buffer itself
        {20, 55, true, true},  {20, 54, false, false}, // wider rows: the last needs 15 bytes
        {14, 200, false, false},                       // narrower than a row of pixels
        {0, 200, false, false},  {-16, 200, false, false},
    };
    // With stride 20 the last row needs no padding: 2 * 20 + 15 = 55 bytes. With stride 16 the
    // buffer itself is returned as the DIB, so its last pad byte must be there too and 47 is
    // refused.
    for (const Case& c : cases)
    {
        const BYTE* bits = KxGstPackFrame(h, c.stride, buffer.data(), c.size, scratch);
        EXPECT_EQ(bits != nullptr, c.ok) << c.stride << "/" << c.size;
        if (bits && c.copied)
        {
            EXPECT_EQ(bits, scratch.data());
            EXPECT_EQ(bits[16], 20); // row 1 starts at the source's second row
            // The last pixel byte of row 2: offset 14 in the row, read from 2 * 20 + 14 = 54, the
            // final byte of a 55-byte buffer.
            EXPECT_EQ(bits[32 + 14], 54);
        }
        else if (bits)
        {
            // No copy is made here, so the result is valid only as long as the source buffer.
            EXPECT_EQ(bits, buffer.data());
        }
    }
    // Anything but raw BGR has no header.
    for (const char* text : {"video/x-raw,format=RGB,width=5,height=3", "audio/x-raw,rate=8000",
                             "video/x-raw,format=BGR,width=0,height=3"})
    {
        GstCaps* other = gst_caps_from_string(text);
        // The text must parse as caps, so that a refusal below comes from the header function and
        // not from a bad string.
        ASSERT_NE(other, nullptr) << text;
        EXPECT_FALSE(KxGstHeaderFromCaps(other, &h, &stride)) << text;
        gst_caps_unref(other);
    }
}

TEST(StreamFrames, StateChangesGiveUpInsteadOfHanging)
{
    ASSERT_TRUE(KxGstInit());
    // A sink that never gets a buffer never prerolls: the wait gives up after its tries.
    GstElement* p = gst_parse_launch("appsrc ! fakesink", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(KxGstSetState(p, GST_STATE_PAUSED, 2, 50));
    // An element has to be back in the NULL state before its last reference goes.
    EXPECT_TRUE(KxGstSetState(p, GST_STATE_NULL));
    gst_object_unref(p);
    EXPECT_FALSE(KxGstSetState(nullptr, GST_STATE_NULL));
}
