// Writes a demo movie: ovra_demomovie CLIP OUT.avi [SECONDS]. CLIP is 0 (demo1.avi) or
// 1 (demo2.avi); frames are drawn here and encoded as MJPEG in AVI.
#include "core/base/KxLogger.h"
#include "tools/demomovies/DemoScene.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

KX_BUILD_STAMP();

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "ovra_demomovie: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Exact compares let just "0" and "1" through, so the digit arithmetic below gives 0 or 1.
    if (argc < 3 || (std::strcmp(argv[1], "0") != 0 && std::strcmp(argv[1], "1") != 0))
        return Fail("usage: ovra_demomovie 0|1 OUT.avi [SECONDS]");
    const int clip = argv[1][0] - '0';
    const char* out = argv[2];
    int seconds = demo::kSeconds;
    if (argc > 3)
    {
        char* end = nullptr;
        const long s = std::strtol(argv[3], &end, 10);
        // Text after the number leaves *end nonzero; an empty argument parses as 0 and an overflow
        // as LONG_MAX, and the range turns both away.
        if (!end || *end || s < 1 || s > 3600)
            return Fail("SECONDS must be 1 to 3600");
        seconds = static_cast<int>(s);
    }
    QGuiApplication app(argc, argv); // fonts for the clock and the label
    gst_init(nullptr, nullptr);

    GstElement* pipeline = gst_pipeline_new("demo movie");
    GstElement* src = gst_element_factory_make("appsrc", "source");
    GstElement* enc = gst_element_factory_make("jpegenc", "encoder");
    GstElement* mux = gst_element_factory_make("avimux", "muxer");
    GstElement* sink = gst_element_factory_make("filesink", "file");
    if (!pipeline || !src || !enc || !mux || !sink)
        return Fail("GStreamer elements missing (plugins base and good)");
    // BGRx is how a Format_RGB32 pixel, 0xffRRGGBB, lies in memory on a little-endian machine, so
    // frames go in without conversion.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                        demo::kWidth, "height", G_TYPE_INT, demo::kHeight, "framerate",
                                        GST_TYPE_FRACTION, demo::kFps, 1, nullptr);
    // Blocking with a small queue: the encoder sets the pace, memory stays flat.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "max-bytes",
                 static_cast<guint64>(8 * demo::kWidth * demo::kHeight * 4), nullptr);
    gst_caps_unref(caps);
    g_object_set(enc, "quality", 80, nullptr);
    g_object_set(sink, "location", out, nullptr);
    // The bin takes over the elements' floating references, so releasing the pipeline at the end
    // releases them too.
    gst_bin_add_many(GST_BIN(pipeline), src, enc, mux, sink, nullptr);
    if (!gst_element_link_many(src, enc, mux, sink, nullptr))
        return Fail("cannot link appsrc ! jpegenc ! avimux ! filesink");
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Fail("cannot start the pipeline");

    // At 4 bytes a pixel a row is 1280 bytes with no padding, the layout the caps promise, so the
    // image can be copied as one block.
    QImage frame(demo::kWidth, demo::kHeight, QImage::Format_RGB32);
    const int frames = seconds * demo::kFps;
    for (int i = 0; i < frames; ++i)
    {
        demo::DrawFrame(frame, clip, static_cast<double>(i) / demo::kFps);
        const gsize size = static_cast<gsize>(frame.sizeInBytes());
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        gst_buffer_fill(buffer, 0, frame.constBits(), size);
        // Frame 420 gets 42 s, the same time it was drawn for, so a seek to a time finds the
        // matching scene.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(static_cast<guint64>(i), GST_SECOND, demo::kFps);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, demo::kFps);
        // The push takes ownership of the buffer even when it fails, hence a new one for each
        // frame and no unref here.
        if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK)
            return Fail("the encoder refused a frame");
    }
    // End of stream lets avimux complete the file's headers and index. The bus reports it once
    // filesink has it too, so stopping sooner could leave the file cut short.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // No message within 120 s leaves msg null and counts as failure, like an error.
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok ? 0 : Fail("encoding failed");
}
