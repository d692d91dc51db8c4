// The pictures of an alarm: a job per request is advanced every 50 ms until its camera is
// reserved, aimed (PTZ) and routed to a capture input; then its frames are encoded as
// JPEG, stored under the event's report key and each announced by a kind-21 event.
#pragma once

#include "core/gui/KxImageJPEG.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <list>

class CKxImageDIB;
class CSensor;
class CVideoCamera;
class CVideoCaptureDevice;
class IVideoBaseSite;

class CVideoCapture
{
public:
    static constexpr int64_t kJobLifeMs = 5000;
    static constexpr DWORD kFrameSpacingMs = 500;
    static constexpr int kJpegQuality = 66;
    // The preview ring of a video window holds no more.
    static constexpr int kMaxImages = 10;
    static constexpr DWORD kRouteTimeoutMs = 3000;

    struct CAP_DATA
    {
        CVideoCamera* camera = nullptr;
        CSensor* sensor = nullptr; // null for a capture without sensor
        BOOL holdsLock = FALSE;    // this job has set the camera's lock
        double pan = 0;
        double tilt = 0;
        double zoom = 0;
        int64_t created = 0;       // monotonic ms
        int64_t reportKey = 0;
        BOOL aimSent = FALSE;      // our CmdSetPTZ went out (PTZ only)
    };

    explicit CVideoCapture(IVideoBaseSite* site);
    virtual ~CVideoCapture();
    CVideoCapture(const CVideoCapture&) = delete;
    CVideoCapture& operator=(const CVideoCapture&) = delete;

    // An automatic capture becomes a job (one per PTZ camera); manual takes the frame now.
    void Capture(CSensor* sensor, CVideoCamera* camera, BOOL manual, int64_t reportKey, double pan, double tilt,
                 double zoom);
    // The manual form: the current frame along the camera's confirmed route.
    BOOL Capture(CVideoCamera* camera, int64_t reportKey);
    // Every 50 ms: advances every job once.
    void CheckState();
    // Encodes the frame (quality 66) and stores it under the job's key; TRUE when stored.
    BOOL StoreImage(const BITMAPINFOHEADER* header, const void* bits, const CAP_DATA& job);

    const std::list<CAP_DATA>& GetJobs() const { return m_Jobs; }

private:
    // FALSE: the job is done with this pass (waiting or finished).
    void Advance(CAP_DATA& job, int64_t now);
    BOOL RouteAndTake(CAP_DATA& job, int64_t now);
    // Stores image and posts its kind-21 event; TRUE when stored.
    BOOL StoreAndAnnounce(CKxImageDIB& image, const CAP_DATA& job);
    bool IsCaptureBoard(const void* device) const;
    int ImageCount(const CAP_DATA& job) const;

    std::list<CAP_DATA> m_Jobs;
    IVideoBaseSite* m_pSite;
    CKxImageJPEG m_Encoder;
    bool m_bStoreRefusing = false; // the refusal is logged until a picture is taken again
};
