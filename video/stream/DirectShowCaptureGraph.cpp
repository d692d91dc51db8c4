/*
 * Lists the video devices GStreamer reports and builds one pipeline with a source, converter and
 * appsink chain per device. Create has to come before CreateStream, because each chain is added to
 * the pipeline it makes. Start and Stop switch that pipeline as a whole, so the streams run and
 * halt together. Destroy stops the pipeline, resets the streams and then lets the pipeline go;
 * Create runs it first, so a graph can be built again. The graph owns its streams, and the
 * pointers it hands out end with Destroy.
 */
#include "video/stream/DirectShowCaptureGraph.h"

#include "core/base/KxLogger.h"
#include "video/stream/KxGst.h"

#include <atomic>
#include <cstdio>

KX_BUILD_STAMP();

namespace {
std::atomic<int> g_filterNumber{0}; // numbers the chains' element names, per process
}

// ---- CKxDirectShowVideoInputEnum ------------------------------------------------

BOOL CKxDirectShowVideoInputEnum::Create()
{
    static const char* const fn = "CKxDirectShowVideoInputEnum::Create";
    // Clearing first makes a repeated call replace the list instead of adding to it, and leaves it
    // empty if GStreamer cannot start.
    m_Devices.clear();
    if (!KxGstInit())
        return FALSE;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    // No caps are given, so the class string alone selects the devices. The monitor is not
    // started; asking it for devices probes once.
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next)
    {
        GstDevice* device = GST_DEVICE(l->data);
        gchar* name = gst_device_get_display_name(device);
        GstStructure* props = gst_device_get_properties(device);
        // The string belongs to props, so it has to be copied before props is freed. Device
        // providers name the node differently, hence the second key below.
        const gchar* path = props ? gst_structure_get_string(props, "device.path") : nullptr;
        if (!path && props)
            path = gst_structure_get_string(props, "api.v4l2.path");
        // A device without a node path is left out, because the path is what a stream is later
        // opened and looked up by.
        if (name && path)
        {
            Device d{name, path};
            CKxLogger::Log(4, KX_INFO, this, fn, "Found capture device \"%s\" (%s)", d.friendlyName.c_str(),
                           d.displayName.c_str());
            m_Devices.push_back(std::move(d));
        }
        if (props)
            gst_structure_free(props);
        g_free(name);
    }
    // The list and one reference per device are ours, so both are released here.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    // Also reached when devices were found but none had both a name and a path.
    if (m_Devices.empty())
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "pDevEnum->CreateClassEnumerator failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CKxDirectShowVideoInputEnum::GetAt(int index, Device* out) const
{
    // On FALSE the caller's Device stays untouched. With two devices, indexes 0 and 1 pass and 2
    // is refused.
    if (!out || index < 0 || index >= GetCount())
        return FALSE;
    *out = m_Devices[static_cast<size_t>(index)];
    return TRUE;
}

// ---- CKxDirectShowCaptureGraph --------------------------------------------------

CKxDirectShowCaptureGraph::CKxDirectShowCaptureGraph()
    : m_SourceFactory([](const std::string& path) -> GstElement* {
          GstElement* e = gst_element_factory_make("v4l2src", nullptr);
          // The node must be set before the element leaves the NULL state, which happens only once
          // the pipeline starts.
          if (e)
              g_object_set(e, "device", path.c_str(), nullptr);
          return e;
      }),
      m_SwitcherFactory(&KxCreateV4L2Switcher)
{
    // The result is not needed here: Create asks again and reports a failure.
    KxGstInit();
}

CKxDirectShowCaptureGraph::~CKxDirectShowCaptureGraph()
{
    Destroy();
}

int CKxDirectShowCaptureGraph::GetFilterNumber()
{
    // fetch_add in CreateStream hands out the old value, so the stored one is the next to be used:
    // 0 at first, 2 after two chains were numbered.
    return g_filterNumber.load();
}

BOOL CKxDirectShowCaptureGraph::Create()
{
    static const char* const fn = "CKxDirectShowCaptureGraph::Create";
    Destroy();
    // If GStreamer cannot start, m_pPipeline keeps the null that Destroy left, which the other
    // methods take as "no graph".
    if (!KxGstInit() || !(m_pPipeline = gst_pipeline_new("capture graph")))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "CKxDirectShowCaptureGraph::Create(IID_IGraphBuilder) failed");
        return FALSE;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "Succeeded");
    return TRUE;
}

CDirectShowStreamVideo* CKxDirectShowCaptureGraph::CreateStream(const std::string& displayName)
{
    static const char* const fn = "CKxDirectShowCaptureGraph::CreateStream";
    if (!m_pPipeline)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "Capture graph was not built yet");
        return nullptr;
    }
    // The lookup comes before the factory call, so a known device is not opened by a second
    // source.
    for (const Entry& e : m_Streams)
        if (e.displayName == displayName)
            return e.stream.get();

    GstElement* source = m_SourceFactory ? m_SourceFactory(displayName) : nullptr;
    if (!source)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "No capture source for \"%s\"", displayName.c_str());
        return nullptr;
    }
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* grabber = gst_element_factory_make("appsink", nullptr);
    if (!convert || !grabber)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "GStreamer elements missing (plugins base)");
        // These elements are in no bin yet, so each is released directly; after the bin has taken
        // them, they must be removed from it instead.
        for (GstElement* e : {source, convert, grabber})
            if (e)
                gst_object_unref(e);
        return nullptr;
    }
    // Element names must be unique within a bin, and the atomic step keeps two callers from
    // drawing the same number. A chain that fails later still uses its number up. With n = 3 the
    // source becomes "Capture Source Filter 3".
    const int n = g_filterNumber.fetch_add(1);
    char name[64];
    std::snprintf(name, sizeof name, "Capture Source Filter %d", n);
    gst_element_set_name(source, name);
    std::snprintf(name, sizeof name, "Converter Filter %d", n);
    gst_element_set_name(convert, name);
    // The appsink is grabber and renderer at once.
    std::snprintf(name, sizeof name, "Sample Grabber Filter %d", n);
    gst_element_set_name(grabber, name);
    // Live: only the newest frame matters, a late one is dropped rather than queued.
    g_object_set(grabber, "drop", TRUE, "max-buffers", 1u, "sync", FALSE, nullptr);
    // The bin takes over the elements' floating references, so from here the pipeline owns them.
    gst_bin_add_many(GST_BIN(m_pPipeline), source, convert, grabber, nullptr);
    auto stream = std::make_unique<CDirectShowStreamVideo>();
    // Init runs only when the chain is linked. It may get a null switcher if no factory is set.
    if (!gst_element_link_many(source, convert, grabber, nullptr) ||
        !stream->Init(m_SwitcherFactory ? m_SwitcherFactory(displayName) : nullptr, grabber))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "Cannot build the stream of \"%s\"", displayName.c_str());
        // The stream goes first, while its appsink is still in the bin. The elements are then
        // brought to NULL, as GStreamer requires before an element is disposed of, and removal
        // drops the bin's reference.
        stream.reset();
        for (GstElement* e : {source, convert, grabber})
        {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(m_pPipeline), e);
        }
        return nullptr;
    }
    // Taken before the move. Growth of m_Streams moves only the owning pointers, so this address
    // holds until Destroy.
    CDirectShowStreamVideo* s = stream.get();
    m_Streams.push_back(Entry{std::move(stream), displayName});
    return s;
}

BOOL CKxDirectShowCaptureGraph::EnumerateInputs(CKxDirectShowVideoInputEnum& devices)
{
    return devices.Create();
}

BOOL CKxDirectShowCaptureGraph::CreateAllStreams()
{
    CKxDirectShowVideoInputEnum devices;
    if (!EnumerateInputs(devices))
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDirectShowCaptureGraph::Stop", "%s", "VideoInputEnum.Create failed");
        return FALSE;
    }
    for (int i = 0; i < devices.GetCount(); ++i)
    {
        CKxDirectShowVideoInputEnum::Device d;
        if (devices.GetAt(i, &d))
            CreateStream(d.displayName); // a device that fails is skipped
    }
    // TRUE means that devices were listed, not that each one has a stream: with three devices and
    // one failing, GetStreamCount gives 2.
    return TRUE;
}

BOOL CKxDirectShowCaptureGraph::Start()
{
    static const char* const fn = "CKxDirectShowCaptureGraph::Start";
    if (!m_pPipeline)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "m_pMediaControl is NULL");
        return FALSE;
    }
    // A live pipeline may answer "async" or "no preroll", which is not an error, so TRUE does not
    // yet mean that frames are arriving.
    if (gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    {
        CKxLogger::Log(4, KX_INFO, this, fn, "%s", "run failed");
        return FALSE;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "");
    return TRUE;
}

BOOL CKxDirectShowCaptureGraph::Stop()
{
    static const char* const fn = "CKxDirectShowCaptureGraph::Stop";
    if (!m_pPipeline)
        return FALSE;
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "start...");
    // No lock of ours is held: stopping joins the streaming threads.
    if (!KxGstSetState(m_pPipeline, GST_STATE_NULL))
    {
        CKxLogger::Log(4, KX_INFO, this, fn, "%s", "can't stop");
        return FALSE;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "done");
    return TRUE;
}

void CKxDirectShowCaptureGraph::Destroy()
{
    static const char* const fn = "CKxDirectShowCaptureGraph::Destroy";
    // Makes a second call, or one on a graph never created, do nothing.
    if (!m_pPipeline && m_Streams.empty())
        return;
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "start...");
    // Stopping precedes the resets so that the streaming threads are asked to end first. The
    // pipeline is released last, because its bin holds the appsinks the streams work with.
    Stop();
    for (Entry& e : m_Streams)
        e.stream->Reset();
    m_Streams.clear();
    if (m_pPipeline)
    {
        gst_object_unref(m_pPipeline);
        m_pPipeline = nullptr;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "done");
}

CDirectShowStreamVideo* CKxDirectShowCaptureGraph::GetStream(int index)
{
    if (index < 0 || index >= GetStreamCount())
        return nullptr;
    return m_Streams[static_cast<size_t>(index)].stream.get();
}

BOOL CDirectShowBase::Rebuild()
{
    // The pipeline is built but not started; the caller has to call Start. When no device is found
    // the result is FALSE, yet the empty pipeline from Create remains.
    Destroy();
    if (!Create())
        return FALSE;
    return CreateAllStreams();
}
