// Shared pieces of the video tests: short clips made on the spot, a frame sink that
// records what reaches it, and waits on its arrivals (never a sleep).
#pragma once

#include "video/stream/DirectShowStream.h"
#include "video/stream/KxGst.h"
#include "platform/Files.h"
#include "tests/kit/Waits.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace videotest {

// An MJPEG AVI of frames x (w x h) at fps, a moving ball on black; true when written.
inline bool MakeClip(const std::filesystem::path& path, int frames, int w = 160, int h = 120, int fps = 10)
{
    if (!KxGstInit())
        return false;
    char desc[256];
    std::snprintf(desc, sizeof desc,
                  "videotestsrc pattern=ball num-buffers=%d ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
                  "jpegenc ! avimux ! filesink name=out",
                  frames, w, h, fps);
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(desc, &error);
    if (error)
        g_error_free(error);
    if (!p)
        return false;
    GstElement* out = gst_bin_get_by_name(GST_BIN(p), "out");
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return ok && std::filesystem::file_size(path) > 0;
}

// A 24-bit frame of one colour (r, g, b); rows top-down unless bottomUp.
struct Frame
{
    BITMAPINFOHEADER header{};
    std::vector<BYTE> bits;
    Frame(int w, int h, BYTE r, BYTE g, BYTE b, bool bottomUp = false)
    {
        header.biSize = 40;
        header.biWidth = w;
        header.biHeight = bottomUp ? h : -h;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biSizeImage = DibStride(w, 24) * static_cast<DWORD>(h);
        bits.assign(header.biSizeImage, 0);
        for (int y = 0; y < h; ++y)
            Row(y, r, g, b);
    }
    // Paints row y as seen on the screen (top = 0), whatever the row order.
    void Row(int y, BYTE r, BYTE g, BYTE b)
    {
        const int h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        const int stored = header.biHeight < 0 ? y : h - 1 - y;
        BYTE* p = bits.data() + static_cast<size_t>(stored) * DibStride(header.biWidth, 24);
        for (int x = 0; x < header.biWidth; ++x, p += 3)
        {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
};

// Records every frame's sample time and size; waits are bounded by a deadline.
class RecordingVideo : public CDirectShowVideo
{
public:
    ~RecordingVideo() override { CKxLinkSP<CDirectShowVideo, CDirectShowStream, 0>::Unlink(nullptr); }
    void OnVideoSample(double sampleTime) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        times.push_back(sampleTime);
        m_cv.notify_all();
    }
    // Waits until pred(times) holds or the deadline passes; the predicate's last value.
    template <class Pred>
    bool WaitFor(Pred pred, int ms = kit::kEventuallyMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(times); });
    }
    std::vector<double> Times()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return times;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return times.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<double> times;
};

} // namespace videotest
