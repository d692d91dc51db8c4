// Live video from the capture devices: one pipeline holding, for every video input
// device, a chain v4l2src ! videoconvert ! appsink (BGR, latest frame only); each chain
// is a live stream. The running-object-table registration of the original graph has no
// counterpart here (GST_DEBUG_DUMP_DOT_DIR serves debugging instead).
#pragma once

#include "video/stream/DirectShowStreamVideo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CKxDirectShowVideoInputEnum
{
public:
    struct Device
    {
        std::string friendlyName;
        std::string displayName; // the device node, the stream's key
    };

    // Lists the "Video/Source" devices; FALSE (logged) when there are none.
    BOOL Create();
    int GetCount() const { return static_cast<int>(m_Devices.size()); }
    BOOL GetAt(int index, Device* out) const;
    // Tests and the video base's fixtures fill the list themselves.
    void Add(const Device& device) { m_Devices.push_back(device); }

private:
    std::vector<Device> m_Devices;
};

class CKxDirectShowCaptureGraph
{
public:
    // The capture source and the input switcher of a device: v4l2src and V4L2 inputs
    // unless replaced (tests use videotestsrc and a fake switcher).
    using SourceFactory = std::function<GstElement*(const std::string& displayName)>;
    using SwitcherFactory = std::function<std::unique_ptr<IVideoInputSwitcher>(const std::string& displayName)>;

    CKxDirectShowCaptureGraph();
    virtual ~CKxDirectShowCaptureGraph();
    CKxDirectShowCaptureGraph(const CKxDirectShowCaptureGraph&) = delete;
    CKxDirectShowCaptureGraph& operator=(const CKxDirectShowCaptureGraph&) = delete;

    BOOL Create();
    // The stream of a device; the same display name again gives the same stream.
    CDirectShowStreamVideo* CreateStream(const std::string& displayName);
    BOOL CreateAllStreams();
    BOOL Start();
    // Bounded: a pipeline that does not stop within a few seconds is reported.
    BOOL Stop();
    void Destroy();
    CDirectShowStreamVideo* GetStream(int index);
    int GetStreamCount() const { return static_cast<int>(m_Streams.size()); }

    void SetSourceFactory(SourceFactory f) { m_SourceFactory = std::move(f); }
    void SetSwitcherFactory(SwitcherFactory f) { m_SwitcherFactory = std::move(f); }
    // The process-wide chain number the next stream's elements are named with.
    static int GetFilterNumber();

protected:
    // The device list; tests override it.
    virtual BOOL EnumerateInputs(CKxDirectShowVideoInputEnum& devices);

private:
    struct Entry
    {
        std::unique_ptr<CDirectShowStreamVideo> stream;
        std::string displayName;
    };
    std::vector<Entry> m_Streams;
    GstElement* m_pPipeline = nullptr;
    SourceFactory m_SourceFactory;
    SwitcherFactory m_SwitcherFactory;
};

class CDirectShowBase : public CKxDirectShowCaptureGraph
{
public:
    // Destroy, Create and, when that worked, CreateAllStreams: the last step's result.
    BOOL Rebuild();
};
