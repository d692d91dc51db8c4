/*
 * Checks the scene's path arithmetic, then checks finished movie files against it. FrameAt decodes
 * one picture at a chosen time through a GStreamer pipeline, and JacketColumn finds the intruder
 * in it by colour. The second test compares that column with what IntruderAt and ToPicture
 * predict, and samples of the whole picture with a fresh DrawFrame. It needs the movies already
 * built in OVRA_DEMO_DIR.
 */
#include "tools/demomovies/DemoScene.h"

#include "core/base/KxLogger.h"
#include "video/stream/KxGst.h"

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <filesystem>

KX_BUILD_STAMP();

namespace {

// The frame at t seconds of a movie file, decoded the way the console decodes it.
QImage FrameAt(const std::filesystem::path& path, double t)
{
    EXPECT_TRUE(KxGstInit());
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(
        "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false", &error);
    // gst_parse_launch can set an error and still return a pipeline, so the error is freed by
    // itself and p alone decides.
    if (error)
        g_error_free(error);
    if (!p)
        return QImage();
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    QImage out;
    // A seek needs a prerolled pipeline, hence paused first. The flush drops that first frame and
    // a new preroll follows; ACCURATE asks for the frame at t and not the nearest key frame.
    if (KxGstSetState(p, GST_STATE_PAUSED) &&
        gst_element_seek_simple(p, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                static_cast<gint64>(t * GST_SECOND)) &&
        KxGstSetState(p, GST_STATE_PAUSED))
    {
        if (GstSample* s = gst_app_sink_pull_preroll(GST_APP_SINK(sink)))
        {
            GstBuffer* b = gst_sample_get_buffer(s);
            GstMapInfo map;
            if (b && gst_buffer_map(b, &map, GST_MAP_READ))
            {
                // The QImage only wraps the mapped bytes, so copy() must take them before the
                // unmap.
                if (map.size >= static_cast<gsize>(demo::kWidth * demo::kHeight * 4))
                    out = QImage(map.data, demo::kWidth, demo::kHeight, QImage::Format_RGB32).copy();
                gst_buffer_unmap(b, &map);
            }
            gst_sample_unref(s);
        }
    }
    gst_object_unref(sink);
    KxGstSetState(p, GST_STATE_NULL);
    gst_object_unref(p);
    return out;
}

// The middle column of the red jacket in a band of rows; -1 when none.
int JacketColumn(const QImage& img, int top, int bottom)
{
    long sum = 0, n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, img.height()); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const QColor c = img.pixelColor(x, y);
            // The jacket is drawn as 220, 30, 30, and the limits leave room for JPEG loss; the
            // face, with green 190, stays out.
            if (c.red() > 170 && c.green() < 90 && c.blue() < 90)
            {
                sum += x;
                ++n;
            }
        }
    return n ? static_cast<int>(sum / n) : -1;
}

} // namespace

TEST(DemoMovies, PathFollowsTheGenerator)
{
    double x, y;
    EXPECT_FALSE(demo::IntruderAt(0, 41.9, &x, &y));
    ASSERT_TRUE(demo::IntruderAt(0, 42.0, &x, &y));
    EXPECT_DOUBLE_EQ(x, -33.0);
    EXPECT_DOUBLE_EQ(y, -20.0 * std::cos(-33.0 * 0.0157075));
    EXPECT_FALSE(demo::IntruderAt(1, 19.9, &x, &y));
    ASSERT_TRUE(demo::IntruderAt(1, 100.0, &x, &y));
    EXPECT_DOUBLE_EQ(x, -40.0);
}

TEST(DemoMovies, BuiltMoviesShowTheIntruderWhereTheTargetsAre)
{
    // QGuiApplication keeps references to argc and argv, which must live as long as it does, so
    // all are static.
    static int argc = 1;
    static char name[] = "ovra_demomovie_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    const std::filesystem::path dir = OVRA_DEMO_DIR;
    struct Case
    {
        const char* file;
        int clip;
        double t;
    } cases[] = {{"demo1.avi", 0, 60.0}, {"demo2.avi", 1, 30.0}, {"demo1.avi", 0, 10.0}};
    for (const Case& c : cases)
    {
        const QImage frame = FrameAt(dir / c.file, c.t);
        ASSERT_EQ(frame.size(), QSize(demo::kWidth, demo::kHeight)) << c.file;
        double x, y;
        const int column = JacketColumn(frame, 100, demo::kHeight);
        if (!demo::IntruderAt(c.clip, c.t, &x, &y))
        {
            EXPECT_EQ(column, -1) << c.file << " at " << c.t; // nobody before the start
            continue;
        }
        int px, py;
        demo::ToPicture(x, y, &px, &py);
        // At 60 s of clip 0 x is -15, so the jacket should centre on column 160 - 45 = 115, give
        // or take 3 pixels, or one metre.
        EXPECT_NEAR(column, px, 3) << c.file << " at " << c.t;
        // Drawn the same way here, the frame matches the decoded one closely.
        QImage expected(demo::kWidth, demo::kHeight, QImage::Format_RGB32);
        demo::DrawFrame(expected, c.clip, c.t);
        long diff = 0;
        for (int yy = 0; yy < demo::kHeight; yy += 4)
            for (int xx = 0; xx < demo::kWidth; xx += 4)
                diff += std::abs(qGreen(frame.pixel(xx, yy)) - qGreen(expected.pixel(xx, yy)));
        // Every fourth pixel each way gives 80 * 60 = 4800 samples; their mean green difference
        // must stay under 12 of 255.
        EXPECT_LT(diff / ((demo::kWidth / 4) * (demo::kHeight / 4)), 12) << c.file;
    }
}
