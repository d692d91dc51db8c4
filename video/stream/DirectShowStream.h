// The frame path between GStreamer and the video windows. A stream owns an appsink (the
// grabber) and gets every decoded frame through a small reference-counted callback
// object; it hands frames to the video sinks linked to it.
//
// Lock order, always: callback link lock -> stream lock -> a video's frame lock. The
// streaming thread takes them in that order; the UI thread takes the link gate before
// the stream lock and never holds the stream lock while it clears callbacks or stops a
// pipeline (those wait for the streaming thread).
#pragma once

#include "core/base/KxLink.h"
#include "core/gui/KxImageDIB.h"

#include <atomic>

typedef struct _GstElement GstElement;

class CDirectShowStream;
class CDirectShowSampleGrabberCB;

// A frame sink. A derived sink must unlink (CKxLinkSP::Unlink(nullptr)) in its own
// destructor: a frame arriving after that point would call a destroyed OnVideoSample.
class CDirectShowVideo : public CKxLinkSP<CDirectShowVideo, CDirectShowStream, 0>
{
public:
    CDirectShowVideo();
    ~CDirectShowVideo() override;

    // Stores the frame, then tells the sink. Streaming thread, under the stream lock.
    void UpdateVideo(const BITMAPINFOHEADER* header, const void* bits, double sampleTime);
    // After the frame was stored in m_Frame; must not block.
    virtual void OnVideoSample(double sampleTime) = 0;

    CDirectShowStream* GetStream();

    CKxImageDIB m_Frame;               // the latest frame delivered here
    std::atomic<int> m_bActive{TRUE};  // only active videos take part in the input cycle
    std::atomic<int> m_nInput{0};      // the input this video shows (set by LinkVideo)
    std::atomic<int> m_nStandard{0};   // the analog standard it asks for; 0 = none
};

using CDirectShowVideoLink = CKxLinkP<CDirectShowStream, CDirectShowVideo, 0>;
using CDirectShowCallbackLink = CKxLinkSP<CDirectShowStream, CDirectShowSampleGrabberCB, 0>;

class CDirectShowStream : public CDirectShowVideoLink, public CDirectShowCallbackLink
{
public:
    CDirectShowStream();
    // Derived streams run Destroy in their own destructors, before OnVideoSample goes.
    ~CDirectShowStream() override;
    CDirectShowStream(const CDirectShowStream&) = delete;
    CDirectShowStream& operator=(const CDirectShowStream&) = delete;

    // Takes an appsink: Destroy, then installs a new callback object on it (raw BGR
    // only). FALSE for NULL or an element that is no appsink.
    BOOL SetGrabber(GstElement* grabber);
    // Within one stream an input belongs to at most one video: when another video has
    // it already, FALSE and nothing changes; the same video again is TRUE.
    BOOL LinkVideo(CDirectShowVideo* video, int input);
    BOOL UnlinkVideo(CDirectShowVideo* video);
    // Unlinks callback and videos, takes the callback off the grabber and releases it.
    // Never under the stream lock.
    void Destroy();

    // A frame, under the stream lock; bits hold length bytes in the header's format.
    virtual void OnVideoSample(double sampleTime, const BYTE* bits, long length) = 0;
    // The callback object's entry: keeps the frame's header and calls OnVideoSample.
    void DeliverSample(const BITMAPINFOHEADER& format, double sampleTime, const BYTE* bits, long length);

    // The header of the last frame's format; FALSE before the first frame.
    BOOL GetHeader(BITMAPINFOHEADER* header) const;
    int GetVideoCount();
    CDirectShowVideo* GetVideo(int index);
    const CKxCriticalSection& GetStreamLock() const { return CDirectShowVideoLink::GetLinkLock(); }
    GstElement* GetGrabber() const { return m_pGrabber; }
    // Frames the callback object passed on (a test and benchmark counter).
    long long GetSampleCount() const { return m_nSamples.load(); }

protected:
    GstElement* m_pGrabber = nullptr;                 // our reference to the appsink
    CDirectShowSampleGrabberCB* m_pCallback = nullptr; // our reference to the callback
    BITMAPINFOHEADER m_Header{};                      // under the stream lock
    bool m_bHeader = false;
    std::atomic<long long> m_nSamples{0};
};

// The appsink's callback: reference counted, because the appsink may still hold it for
// a frame in flight after the stream let go of it.
class CDirectShowSampleGrabberCB : public CKxLinkSP<CDirectShowSampleGrabberCB, CDirectShowStream, 0>
{
public:
    CDirectShowSampleGrabberCB();
    long AddRef();
    // Deletes the object when the count reaches 0; returns the new count.
    long Release();

    // One frame: under the link lock to the linked stream's DeliverSample; nothing when
    // no stream is linked. Always 0 (S_OK).
    long BufferCB(const BITMAPINFOHEADER& format, double sampleTime, const BYTE* buffer, long length);

    // Installs this object on an appsink (the appsink holds a reference) or clears it.
    static BOOL Install(GstElement* appsink, CDirectShowSampleGrabberCB* callback);

private:
    ~CDirectShowSampleGrabberCB() override;
    std::atomic<long> m_nRef{1};
};
