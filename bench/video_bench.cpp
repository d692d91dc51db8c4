// The frame path: from the appsink callback to a painted tile, and the CPU that two
// demo movies take while they play into their windows.
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "video/stream/DirectShowStreamMovie.h"
#include "video/stream/KxGst.h"
#include "video/wnd/VideoWnd.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

KX_BUILD_STAMP();

namespace {

// Hands every frame to its videos, as the movie stream does.
class ForwardingStream : public CDirectShowStream
{
public:
    ~ForwardingStream() override { Destroy(); }
    // The sample's length goes unused here, so the buffer must hold the whole picture that
    // m_Header describes.
    void OnVideoSample(double t, const BYTE* bits, long) override
    {
        for (int i = 0; i < CDirectShowVideoLink::GetPartnerCount(); ++i)
            CDirectShowVideoLink::GetPartner(i)->UpdateVideo(&m_Header, bits, t);
    }
};

class NullOwner : public IVideoWndOwner
{
public:
    void SetControlledVideo(CVideoCaptureWnd*) override {}
    void OnDemoVideoTime(CDDVideoWnd*, double) override {}
};

// One iteration takes a frame through the callback, the event loop and a full repaint, so the time
// covers delivery, scaling and drawing together. The arguments 320 and 640 give 4:3 pictures of
// 320x240 and 640x480.
void BM_AppsinkToPaintedTile(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    const int h = w * 3 / 4;
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    // A negative height marks a top-down DIB: the first row in memory is the top row of the
    // picture.
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // DIB rows are padded to four bytes. 320 pixels of 24 bits make 960 bytes, already a multiple
    // of four, so the picture takes 960 * 240 = 230400 bytes.
    header.biSizeImage = DibStride(w, 24) * static_cast<DWORD>(h);
    std::vector<BYTE> bits(header.biSizeImage);
    // The product alone would repeat every 256 bytes; the shifted term adds one more every 512
    // bytes, so byte 0 is 0 and byte 512 is 1.
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<BYTE>(i * 7 + (i >> 9));

    // The tile keeps company with both of these by address, so they are declared first and
    // destroyed after it.
    SETTINGS_DATA site;
    NullOwner owner;
    CDDVideoWnd tile(&site, &owner);
    tile.Create(nullptr, 0, 0, 160, 120);
    tile.SetPreviewLength(10);
    tile.SetCaptionText("Camera 1");
    ForwardingStream stream;
    auto* callback = new CDirectShowSampleGrabberCB();
    stream.CDirectShowCallbackLink::Link(callback);
    stream.LinkVideo(&tile, 0);
    QImage target(160, 120, QImage::Format_RGB32);
    double t = 0;
    for (auto _ : state)
    {
        callback->BufferCB(header, t, bits.data(), static_cast<long>(header.biSizeImage));
        // Whatever the frame has posted to the GUI thread is handled inside the timed part, so it
        // cannot pile up over the iterations.
        QCoreApplication::processEvents();
        // Painting goes straight into the image, so the result does not wait for a screen repaint.
        tile.render(&target);
        t += 0.04;
    }
    benchmark::DoNotOptimize(target.constBits());
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " into 160x120");
    // The stream is torn down while the callback still exists; only then does the function let go
    // of its own hold on it.
    stream.Destroy();
    callback->Release();
}
// CPU time is taken for the whole process, so work done on other threads counts too.
BENCHMARK(BM_AppsinkToPaintedTile)->Arg(320)->Arg(640)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Adds user and system time of all threads in the process: 1.25 s user and 0.5 s system give 1.75.
// Callers use the difference of two readings.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The demo movies beside the build's top folder, else a clip of the same format.
std::filesystem::path DemoMovie(const char* name, const plat::TempDir& dir)
{
    // readlink writes no terminating zero; the zeroed array and the one byte held back supply it.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
    {
        // Two steps up from the executable: /top/bench/program looks for /top/demo1.avi.
        const auto p = std::filesystem::path(self).parent_path().parent_path() / name;
        if (std::filesystem::exists(p))
            return p;
    }
    const auto p = std::filesystem::path(dir.Path()) / name;
    // 200 frames at 10 per second make a 20 second clip, longer than the 5 seconds that the
    // benchmark plays.
    GstElement* e = gst_parse_launch("videotestsrc pattern=ball num-buffers=200 ! "
                                     "video/x-raw,width=320,height=240,framerate=10/1 ! jpegenc ! avimux ! "
                                     "filesink name=out",
                                     nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(e), "out");
    // Set as a property, the path needs no quoting for the pipeline parser.
    g_object_set(out, "location", p.c_str(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(e, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(e);
    // End of stream means that the muxer has finished the file, so it must be awaited before the
    // pipeline is stopped. The wait also ends on an error or after 30 seconds; whether the movie
    // is usable shows in the caller's Create.
    if (GstMessage* m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
        gst_message_unref(m);
    gst_object_unref(bus);
    // GStreamer wants an element in the NULL state before its last reference goes.
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
    return p;
}

// Plays in real time, so the elapsed time says little; the results are the two counters, CPU load
// and frame rate.
void BM_TwoDemoMoviesPlaying(benchmark::State& state)
{
    // Must come before DemoMovie, which may build a GStreamer pipeline.
    KxGstInit();
    plat::TempDir dir;
    const auto m1 = DemoMovie("demo1.avi", dir);
    const auto m2 = DemoMovie("demo2.avi", dir);
    SETTINGS_DATA site;
    NullOwner owner;
    CDDVideoWnd a(&site, &owner), b(&site, &owner);
    a.Create(nullptr, 0, 0, 160, 120);
    b.Create(nullptr, 0, 0, 400, 300); // one tile, one main pane
    a.SetPreviewLength(10);
    b.SetPreviewLength(10);
    double cpu = 0, wall = 0;
    long long frames = 0;
    for (auto _ : state)
    {
        CDirectShowStreamMovie s1, s2;
        if (!s1.Create(m1) || !s2.Create(m2))
        {
            state.SkipWithError("movies do not play");
            // Leaves before the counters are worked out, since wall could still be 0 there.
            return;
        }
        s1.LinkVideo(&a, 0);
        s2.LinkVideo(&b, 0);
        const double c0 = CpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // Samples counted before the timer began are subtracted: 3 at the start and 53 at the end
        // give 50 frames.
        const long long f0 = s1.GetSampleCount() + s2.GetSampleCount();
        QEventLoop loop; // idle between frames, as the console's own loop is
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += CpuSeconds() - c0;
        wall += timer.elapsed() / 1000.0;
        frames += s1.GetSampleCount() + s2.GetSampleCount() - f0;
    }
    // 0.6 CPU seconds over 5 seconds of wall time give 12 percent. Several busy threads can push
    // it above 100.
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["frames_per_second"] = frames / wall;
}
// A pass has a fixed length of about 5 seconds, so one is enough and the library need not search
// for a count.
BENCHMARK(BM_TwoDemoMoviesPlaying)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    CKxLogCapture::Silence();
    // The tiles need the application object first. Qt also takes its own options out of argv
    // before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
