/*
 * Carries frames from an appsink to a stream and keeps the links between stream, callback object
 * and video sinks. On the streaming thread OnNewSample pulls a sample, works out its format and
 * time, and passes the packed pixels to BufferCB. That calls DeliverSample on the linked stream,
 * which records the header and calls the derived OnVideoSample under the stream lock. A derived
 * stream can pass the frame on through UpdateVideo. SetGrabber sets this path up and Destroy takes
 * it down; stream and appsink each hold a reference to the callback object.
 */
#include "video/stream/DirectShowStream.h"

#include "core/base/KxLogger.h"
#include "video/stream/KxGst.h"

#include <gst/app/gstappsink.h>

#include <cstring>
#include <mutex>
#include <vector>

KX_BUILD_STAMP();

// ---- CDirectShowVideo -----------------------------------------------------------

CDirectShowVideo::CDirectShowVideo() = default;

CDirectShowVideo::~CDirectShowVideo()
{
    CKxLinkSP<CDirectShowVideo, CDirectShowStream, 0>::Unlink(nullptr);
}

void CDirectShowVideo::UpdateVideo(const BITMAPINFOHEADER* header, const void* bits, double sampleTime)
{
    CKxLogger::Log(12, KX_INFO, this, "CDirectShowVideo::UpdateVideo", "%s", "Started...");
    // The frame is stored before the sink is told, so OnVideoSample finds the new picture in
    // m_Frame.
    m_Frame.Update(header, bits);
    OnVideoSample(sampleTime);
    CKxLogger::Log(12, KX_INFO, this, "CDirectShowVideo::UpdateVideo", "%s", "Done");
}

CDirectShowStream* CDirectShowVideo::GetStream()
{
    // The lock covers only the reading of the pointer; it does not keep the stream linked or alive
    // after the return.
    CKxLock lock(GetLinkLock());
    return GetPartner();
}

// ---- CDirectShowStream ----------------------------------------------------------

CDirectShowStream::CDirectShowStream() = default;

CDirectShowStream::~CDirectShowStream()
{
    Destroy();
}

BOOL CDirectShowStream::SetGrabber(GstElement* grabber)
{
    // Runs before the argument is checked, so a refused element also leaves the stream without its
    // former grabber.
    Destroy();
    if (!grabber || !GST_IS_APP_SINK(grabber))
        return FALSE;
    // Raw BGR only: the format the frames' headers describe.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    // The caps make the upstream converter deliver BGR. Signals stay off because frames come
    // through the callback table. The property keeps its own reference, so ours is dropped next.
    g_object_set(grabber, "caps", caps, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);

    auto* callback = new CDirectShowSampleGrabberCB();
    // Linking comes before installing, so that the first frame already finds its stream. Install
    // can only fail before it adds a reference, so on failure the single Release below takes the
    // count from 1 to 0 and deletes the object.
    if (!CDirectShowCallbackLink::Link(callback) || !CDirectShowSampleGrabberCB::Install(grabber, callback))
    {
        CDirectShowCallbackLink::Unlink(nullptr);
        callback->Release();
        return FALSE;
    }
    // Our own reference lets Destroy clear the appsink's callbacks even if the pipeline has
    // dropped it. The callback's creation reference passes to m_pCallback; with the appsink's, the
    // count is 2.
    m_pGrabber = static_cast<GstElement*>(gst_object_ref(grabber));
    m_pCallback = callback;
    return TRUE;
}

BOOL CDirectShowStream::LinkVideo(CDirectShowVideo* video, int input)
{
    if (!video)
        return FALSE;
    // The gate before the stream lock, the order every link change takes.
    std::lock_guard<std::recursive_mutex> gate(KxLinkGate());
    CKxLock lock(GetStreamLock());
    // The search and the link happen under one lock, so two callers cannot both find the same
    // input free.
    const int n = CDirectShowVideoLink::GetPartnerCount();
    for (int i = 0; i < n; ++i)
    {
        CDirectShowVideo* other = CDirectShowVideoLink::GetPartner(i);
        if (other && other->m_nInput.load() == input)
            return other == video ? TRUE : FALSE;
    }
    if (!CDirectShowVideoLink::Link(video))
        return FALSE;
    // Stored only after the link succeeded, so a refused video keeps its former number.
    video->m_nInput.store(input);
    return TRUE;
}

BOOL CDirectShowStream::UnlinkVideo(CDirectShowVideo* video)
{
    // Null is turned away here because Unlink would take it as "every video". m_nInput keeps its
    // value, but LinkVideo looks only at linked videos, so the input is free again.
    return video && CDirectShowVideoLink::Unlink(video) ? TRUE : FALSE;
}

void CDirectShowStream::Destroy()
{
    CKxLogger::Log(8, KX_INFO, this, "CDirectShowStream::Destroy", "%s", "Started...");
    // First the callback: once unlinked no frame reaches this stream (a frame in flight
    // finishes first, which is why no stream lock may be held here).
    CDirectShowCallbackLink::Unlink(nullptr);
    if (m_pGrabber)
    {
        // Clearing the callbacks makes the appsink give back its reference to the callback object;
        // ours goes further down.
        CDirectShowSampleGrabberCB::Install(m_pGrabber, nullptr);
        gst_object_unref(m_pGrabber);
        m_pGrabber = nullptr;
    }
    CDirectShowVideoLink::Unlink(nullptr);
    if (m_pCallback)
    {
        m_pCallback->Release();
        m_pCallback = nullptr;
    }
    {
        // The lock is taken just for the header, which DeliverSample writes and GetHeader reads.
        // m_nSamples is not reset and counts on across grabbers.
        CKxLock lock(GetStreamLock());
        m_bHeader = false;
        m_Header = BITMAPINFOHEADER{};
    }
    CKxLogger::Log(8, KX_INFO, this, "CDirectShowStream::Destroy", "%s", "Done");
}

void CDirectShowStream::DeliverSample(const BITMAPINFOHEADER& format, double sampleTime, const BYTE* bits, long length)
{
    // Header and pixels are handled under one lock, so a derived OnVideoSample sees an m_Header
    // that matches its bits. Time spent there holds up every caller that needs the stream lock.
    CKxLock lock(GetStreamLock());
    m_Header = format;
    m_bHeader = true;
    m_nSamples.fetch_add(1);
    OnVideoSample(sampleTime, bits, length);
}

BOOL CDirectShowStream::GetHeader(BITMAPINFOHEADER* header) const
{
    CKxLock lock(GetStreamLock());
    if (!m_bHeader || !header)
        return FALSE;
    *header = m_Header;
    return TRUE;
}

int CDirectShowStream::GetVideoCount()
{
    CKxLock lock(GetStreamLock());
    return CDirectShowVideoLink::GetPartnerCount();
}

CDirectShowVideo* CDirectShowStream::GetVideo(int index)
{
    // The index is checked again under the lock, because a video may have been unlinked since the
    // caller asked for the count.
    CKxLock lock(GetStreamLock());
    if (index < 0 || index >= CDirectShowVideoLink::GetPartnerCount())
        return nullptr;
    return CDirectShowVideoLink::GetPartner(index);
}

// ---- CDirectShowSampleGrabberCB -------------------------------------------------

namespace {

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data)
{
    auto* callback = static_cast<CDirectShowSampleGrabberCB*>(data);
    // Null means end of stream or a stopped appsink. This and a bad frame still return OK, since
    // an error would halt the pipeline.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    BITMAPINFOHEADER header;
    int stride = 0;
    if (!buffer || !KxGstHeaderFromCaps(gst_sample_get_caps(sample), &header, &stride))
    {
        CKxLogger::Log(0, KX_ERROR, callback, "CDirectShowSampleGrabberCB::BufferCB", "%s",
                       "Frame without a raw BGR format dropped");
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    // The stream time restarts at 0 with every rewind, as the demo generator expects.
    double sampleTime = 0.0;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (GST_CLOCK_TIME_IS_VALID(pts))
    {
        // Stream time is used when the segment counts in time, otherwise the raw timestamp. A
        // frame at 2,500,000,000 ns gives 2.5 seconds; one outside the segment or without a
        // timestamp keeps 0.0.
        guint64 t = segment && segment->format == GST_FORMAT_TIME
                        ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
                        : pts;
        if (GST_CLOCK_TIME_IS_VALID(t))
            sampleTime = static_cast<double>(t) / GST_SECOND;
    }
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ))
    {
        // One buffer per streaming thread, kept between frames to save an allocation each time.
        thread_local std::vector<BYTE> scratch;
        // The pixels are valid only during this call, before the unmap, so a receiver must copy
        // what it keeps. Heights are negative for top-down rows: 480 lines are stored as -480,
        // which is why the message below negates them.
        if (const BYTE* bits = KxGstPackFrame(header, stride, map.data, map.size, scratch))
            callback->BufferCB(header, sampleTime, bits, static_cast<long>(header.biSizeImage));
        else
            CKxLogger::Log(0, KX_ERROR, callback, "CDirectShowSampleGrabberCB::BufferCB",
                           "Frame of %u bytes is short for %dx%d", static_cast<unsigned>(map.size),
                           static_cast<int>(header.biWidth), static_cast<int>(-header.biHeight));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void ReleaseCallback(gpointer data)
{
    // Gives back the reference Install added, when the appsink replaces its callbacks or is
    // destroyed.
    static_cast<CDirectShowSampleGrabberCB*>(data)->Release();
}

} // namespace

CDirectShowSampleGrabberCB::CDirectShowSampleGrabberCB() = default;

CDirectShowSampleGrabberCB::~CDirectShowSampleGrabberCB() = default;

long CDirectShowSampleGrabberCB::AddRef()
{
    return m_nRef.fetch_add(1) + 1;
}

long CDirectShowSampleGrabberCB::Release()
{
    // fetch_sub returns the old count: from 2 the first call gives 1, the second gives 0 and
    // deletes. The result is a local copy, so nothing of the object is read after that.
    const long n = m_nRef.fetch_sub(1) - 1;
    if (n == 0)
        delete this;
    return n;
}

long CDirectShowSampleGrabberCB::BufferCB(const BITMAPINFOHEADER& format, double sampleTime, const BYTE* buffer, long length)
{
    CKxLogger::Log(12, KX_INFO, this, "CDirectShowSampleGrabberCB::BufferCB", "%s", "Started...");
    {
        // Held through the whole delivery, so the stream cannot be unlinked halfway through a
        // frame. No partner is normal once the stream has let go.
        CKxLock lock(GetLinkLock());
        if (CDirectShowStream* stream = GetPartner())
            stream->DeliverSample(format, sampleTime, buffer, length);
    }
    CKxLogger::Log(12, KX_INFO, this, "CDirectShowSampleGrabberCB::BufferCB", "%s", "Done");
    return 0;
}

BOOL CDirectShowSampleGrabberCB::Install(GstElement* appsink, CDirectShowSampleGrabberCB* callback)
{
    if (!appsink || !GST_IS_APP_SINK(appsink))
        return FALSE;
    // Zeroed, so handlers not set below stay null; passing the table unchanged is what clears the
    // callbacks.
    GstAppSinkCallbacks callbacks{};
    if (!callback)
    {
        // The appsink drops its reference once a frame in flight is done with it.
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, nullptr, nullptr);
        return TRUE;
    }
    callbacks.new_sample = &OnNewSample;
    // Counted before the handover, because the appsink may use or release the object as soon as it
    // has it.
    callback->AddRef();
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, callback, &ReleaseCallback);
    return TRUE;
}
