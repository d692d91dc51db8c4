// A look at the frame path without the console: a live test picture and a demo movie in
// the main pane and the strip, with captions, grabbed into a picture after a few seconds.
// ovra_video_demo OUT.png [MOVIE.avi]
#include "core/base/KxLogger.h"
#include "video/stream/DirectShowCaptureGraph.h"
#include "video/stream/DirectShowStreamMovie.h"
#include "video/stream/KxGst.h"
#include "video/wnd/VideoWnd.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

KX_BUILD_STAMP();

namespace {

class Owner : public IVideoWndOwner
{
public:
    void SetControlledVideo(CVideoCaptureWnd*) override {}
    void OnDemoVideoTime(CDDVideoWnd*, double) override {}
};

// A graph whose one device is a live test picture.
class TestPictureGraph : public CDirectShowBase
{
public:
    TestPictureGraph()
    {
        SetSourceFactory([](const std::string&) -> GstElement* {
            GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
            if (e)
                g_object_set(e, "is-live", TRUE, nullptr);
            return e;
        });
        SetSwitcherFactory([](const std::string&) { return std::unique_ptr<IVideoInputSwitcher>(); });
    }

protected:
    BOOL EnumerateInputs(CKxDirectShowVideoInputEnum& list) override
    {
        list.Add({"Test picture", "test"});
        return TRUE;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: ovra_video_demo OUT.png [MOVIE.avi]\n");
        return 1;
    }
    QApplication app(argc, argv);
    SETTINGS_DATA site;
    Owner owner;
    QWidget top;
    top.resize(580, 300);
    CVideoFrameWnd pane;
    pane.Create(&top, 0, 0, 400, 300);
    pane.show();
    CVideoListWnd strip;
    strip.Create(&top, 400, 0, 180, 300);
    strip.show();
    CDDVideoWnd live(&site, &owner), movie(&site, &owner);
    live.Create(&top, 0, 0, 16, 12);
    movie.Create(&top, 0, 0, 16, 12);
    live.SetCaptionText("Test picture");
    movie.SetCaptionText("Demo movie");
    pane.SetVideoWnd(&live);
    strip.AddVideo(&movie);
    top.show();

    TestPictureGraph graph;
    if (!graph.Rebuild() || !graph.GetStream(0)->LinkVideo(&live, 0) || !graph.Start())
        return 1;
    CDirectShowStreamMovie stream;
    if (argc > 2 && stream.Create(argv[2]))
        stream.LinkVideo(&movie, 0);
    QTimer::singleShot(3000, &app, [&] {
        const bool ok = top.grab().save(QString::fromLocal8Bit(argv[1]));
        stream.Destroy();
        graph.Destroy();
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
