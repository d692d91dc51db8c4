#include "video/stream/DirectShowStreamMovie.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Event.h"
#include "video/stream/KxGst.h"

#include <gst/app/gstappsink.h>
#include <poll.h>

#include <system_error>

KX_BUILD_STAMP();

namespace {

// decodebin's pads appear on its streaming thread; only the first video pad is taken.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    auto* convert = static_cast<GstElement*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool video = s && g_str_has_prefix(gst_structure_get_name(s), "video/");
    if (caps)
        gst_caps_unref(caps);
    if (!video)
        return;
    GstPad* sink = gst_element_get_static_pad(convert, "sink");
    if (sink && !gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    if (sink)
        gst_object_unref(sink);
}

} // namespace

CDirectShowStreamMovie::CDirectShowStreamMovie()
{
    KxGstInit();
}

CDirectShowStreamMovie::~CDirectShowStreamMovie()
{
    Destroy();
}

BOOL CDirectShowStreamMovie::Create(const std::filesystem::path& path)
{
    static const char* const fn = "CDirectShowStreamMovie::Create";
    Destroy();
    if (!KxGstInit())
        return FALSE;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "No movie file \"%s\"", path.c_str());
        return FALSE;
    }
    GstElement* pipeline = gst_pipeline_new("movie");
    GstElement* source = gst_element_factory_make("filesrc", "FileSource");
    GstElement* decoder = gst_element_factory_make("decodebin", "Decoder");
    GstElement* convert = gst_element_factory_make("videoconvert", "Convert");
    GstElement* grabber = gst_element_factory_make("appsink", "Grabber");
    if (!pipeline || !source || !decoder || !convert || !grabber)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "GStreamer elements missing (plugins base and good)");
        for (GstElement* e : {source, decoder, convert, grabber})
            if (e)
                gst_object_unref(e);
        if (pipeline)
            gst_object_unref(pipeline);
        return FALSE;
    }
    // The path goes in as a property, never through a pipeline description.
    g_object_set(source, "location", path.c_str(), nullptr);
    // In real time: the demo targets are timed from the clip.
    g_object_set(grabber, "sync", TRUE, "max-buffers", 2u, "drop", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, convert, grabber, nullptr);
    if (!gst_element_link(source, decoder) || !gst_element_link(convert, grabber))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "Failed to link the movie pipeline");
        gst_object_unref(pipeline);
        return FALSE;
    }
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&OnPadAdded), convert);
    if (!SetGrabber(grabber))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "SetGrabber failed");
        gst_object_unref(pipeline);
        return FALSE;
    }
    // Preroll: a file without a video stream fails here, before anything runs.
    BOOL ok = KxGstSetState(pipeline, GST_STATE_PAUSED);
    GstCaps* caps = nullptr;
    if (ok)
    {
        GstPad* pad = gst_element_get_static_pad(grabber, "sink");
        caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
        if (pad)
            gst_object_unref(pad);
        BITMAPINFOHEADER h;
        ok = caps && KxGstHeaderFromCaps(caps, &h, nullptr);
        if (caps)
            gst_caps_unref(caps);
    }
    if (ok)
        ok = KxGstSetState(pipeline, GST_STATE_PLAYING);
    if (!ok)
    {
        const std::string why = KxGstPopError(pipeline);
        CKxLogger::Log(0, KX_ERROR, this, fn, "Cannot play \"%s\": %s", path.c_str(),
                       why.empty() ? "no video stream" : why.c_str());
        CDirectShowStream::Destroy();
        KxGstSetState(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return FALSE;
    }
    m_pPipeline = pipeline;
    if (!Start())
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "CKxThread::Start failed");
        Destroy();
        return FALSE;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "Playing \"%s\"", path.c_str());
    return TRUE;
}

void CDirectShowStreamMovie::Destroy()
{
    static const char* const fn = "CDirectShowStreamMovie::Destroy";
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Started...");
    // The bus thread first: it may be seeking.
    if (!CKxThread::Stop(1))
    {
        // D4: the thread still uses the pipeline, so it is kept (and leaked) for it.
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "bus thread did not stop; pipeline left to it");
        CDirectShowStream::Destroy();
        return;
    }
    // Callback off and videos unlinked before the pipeline stops, with no lock held:
    // stopping waits for the streaming thread, which may be waiting for our locks.
    CDirectShowStream::Destroy();
    if (m_pPipeline)
    {
        if (!KxGstSetState(m_pPipeline, GST_STATE_NULL))
            CKxLogger::Log(0, KX_ERROR, this, fn, "Failed(0x%08lx) to stop media clip", KX_GST_FAILED);
        gst_object_unref(m_pPipeline);
        m_pPipeline = nullptr;
    }
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Done");
}

void CDirectShowStreamMovie::OnVideoSample(double sampleTime, const BYTE* bits, long)
{
    if (!m_bHeader || !bits)
        return;
    const int n = CDirectShowVideoLink::GetPartnerCount();
    for (int i = 0; i < n; ++i)
    {
        if (CDirectShowVideo* video = CDirectShowVideoLink::GetPartner(i))
            video->UpdateVideo(&m_Header, bits, sampleTime);
    }
}

void CDirectShowStreamMovie::Rewind()
{
    static const char* const fn = "CDirectShowStreamMovie::ThreadProc";
    m_nRewinds.fetch_add(1);
    if (gst_element_seek_simple(m_pPipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0))
        return;
    // The seek was refused: stop and run the clip again from its start.
    if (gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "Failed(0x%08lx) to stop media clip", KX_GST_FAILED);
        return;
    }
    if (gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        CKxLogger::Log(0, KX_ERROR, this, fn, "Failed(0x%08lx) to reset media clip", KX_GST_FAILED);
}

unsigned CDirectShowStreamMovie::ThreadProc()
{
    static const char* const fn = "CDirectShowStreamMovie::ThreadProc";
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Started...");
    try
    {
        GstBus* bus = gst_element_get_bus(m_pPipeline);
        GPollFD pfd{};
        gst_bus_get_pollfd(bus, &pfd);
        plat::Event* stop = GetStopEvent();
        for (;;)
        {
            // The bus has a descriptor: one poll waits on it and on our stop event.
            const int r = plat::WaitForAnyOrFd(&stop, 1, pfd.fd, POLLIN, plat::kInfinite);
            if (r != 1)
                break;
            // Only ends and errors matter; the bus drops the rest. Fields are read by
            // the library's own calls (its atomics are invisible to the race detector).
            while (GstMessage* msg = gst_bus_pop_filtered(
                       bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
            {
                const GstStructure* s = gst_message_get_structure(msg);
                if (s && gst_structure_has_name(s, "GstMessageError"))
                {
                    GError* error = nullptr;
                    gchar* debug = nullptr;
                    gst_message_parse_error(msg, &error, &debug);
                    CKxLogger::Log(0, KX_ERROR, this, fn, "%s", error && error->message ? error->message : "error");
                    if (error)
                        g_error_free(error);
                    g_free(debug);
                }
                else
                {
                    Rewind(); // end of stream: the clip starts again
                }
                gst_message_unref(msg);
            }
        }
        gst_object_unref(bus);
    }
    catch (...)
    {
        KxLogException(0, KX_ERROR, this, fn);
    }
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Done");
    return 0;
}
