/*
 * Takes pictures from cameras for alarms and for manual requests, stores them as JPEG and posts
 * them to the event queue. An alarm request becomes a job in a list, and repeated calls of
 * CheckState move it on: wait, lock the camera, aim it if it can move, route it to a board, take
 * the pictures. A manual request skips the list and reads the picture at the end of the route that
 * is already switched. The job's holdsLock flag records whether the camera lock is its own, and a
 * finished job is dated back so that the normal time-out removes it.
 */
#include "video/base/VideoCapture.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Clock.h"
#include "video/base/VideoBaseSite.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/model/VideoDevice.h"

#include <algorithm>
#include <memory>

KX_BUILD_STAMP();

namespace {
// A route never passes more devices than this; a walk longer than that is a cabling loop.
constexpr int kMaxWalk = 64;
} // namespace

CVideoCapture::CVideoCapture(IVideoBaseSite* site) : m_pSite(site) {}

CVideoCapture::~CVideoCapture()
{
    // Locks and routes of unfinished jobs go back with them.
    for (CAP_DATA& job : m_Jobs) {
        // Only a lock taken by the job itself is given back. A finished job has cleared the flag,
        // so its route stays.
        if (job.holdsLock && job.camera) {
            job.camera->SetLock(FALSE);
            job.camera->ReleaseVideo();
        }
    }
}

// Compares addresses with the boards the site lists, which is what allows the cast to a capture
// device in the manual walk.
bool CVideoCapture::IsCaptureBoard(const void* device) const
{
    for (int i = 0; i < m_pSite->GetCaptureCount(); ++i)
        if (static_cast<const void*>(m_pSite->GetCapture(i)) == device)
            return true;
    return false;
}

// A job without a sensor counts as one picture. A negative count becomes 0, and a fixed camera
// with 0 finishes without taking one.
int CVideoCapture::ImageCount(const CAP_DATA& job) const
{
    // A count above the ring could never be served (its wait alone outlives the job).
    const int n = job.sensor ? m_pSite->GetSensorImageCount(job.sensor) : 1;
    return std::clamp(n, 0, kMaxImages);
}

// The manual way runs at once and uses neither the sensor nor the aim; the other way only adds a
// job and returns.
void CVideoCapture::Capture(CSensor* sensor, CVideoCamera* camera, BOOL manual, int64_t reportKey, double pan,
                            double tilt, double zoom)
{
    const char* fn = "CVideoCapture::Capture";
    if (!m_pSite || m_pSite->GetCaptureCount() <= 0)
        return;
    if (!camera) {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "capture request without camera");
        return;
    }
    if (manual) {
        Capture(camera, reportKey);
        return;
    }
    if (camera->GetType() == CVideoCamera::TYPE_PTZ) {
        // A movable camera can serve one aim at a time, so a second request is dropped. Fixed
        // cameras may have several jobs. A finished job still counts as busy until a later
        // CheckState erases it.
        const bool busy = std::any_of(m_Jobs.begin(), m_Jobs.end(), [&](const CAP_DATA& j) { return j.camera == camera; });
        if (busy) {
            CKxLogger::Log(0, KX_INFO, this, fn, "camera %016llX already busy with capture request", KxPtr(camera));
            return;
        }
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "capture job for camera %016llX added to list", KxPtr(camera));
    CAP_DATA job;
    job.camera = camera;
    job.sensor = sensor;
    job.pan = pan;
    job.tilt = tilt;
    job.zoom = zoom;
    // The monotonic clock keeps waiting and time-out independent of changes to the system time.
    job.created = plat::GetClock().MonotonicMs();
    job.reportKey = reportKey;
    m_Jobs.push_back(job);
}

// Follows the cable from the camera's output to the device behind it, and through each matrix to
// its next output. With one matrix between, step 0 finds the matrix and goes on from its routed
// output, and step 1 finds the board and takes the picture. It neither locks the camera nor
// changes a route.
BOOL CVideoCapture::Capture(CVideoCamera* camera, int64_t reportKey)
{
    const char* fn = "CVideoCapture::Capture";
    if (!m_pSite || !camera)
        return FALSE;
    CVideoPin* out = camera->GetOutputPin();
    if (!out) {
        CKxLogger::Log(0, KX_ERROR, this, fn, "camera %016llX has no output pin", KxPtr(camera));
        return FALSE;
    }
    for (int step = 0; step < kMaxWalk; ++step) {
        CVideoPin* in = out->GetPeer();
        if (!in) {
            CKxLogger::Log(0, KX_ERROR, this, fn, "camera %016llX has output pin that don't conneted to other pin",
                           KxPtr(camera));
            return FALSE;
        }
        CVideoDevice* device = in->GetOwner();
        if (!device) {
            CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "input pin don't belong to any device");
            return FALSE;
        }
        if (IsCaptureBoard(device)) {
            auto* board = static_cast<CVideoCaptureDevice*>(device);
            CKxImageDIB image;
            if (!board->GetImage(in->GetIndex(), image, 0)) {
                CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX manual capture can't be done", KxPtr(camera));
                return FALSE;
            }
            // This job only carries the camera and report key to the storing code; it never joins
            // m_Jobs.
            CAP_DATA job;
            job.camera = camera;
            job.reportKey = reportKey;
            StoreAndAnnounce(image, job);
            CKxLogger::Log(0, KX_INFO, this, fn, "camera %016llX manual capture done", KxPtr(camera));
            return TRUE;
        }
        // A matrix: on along the crossing it has confirmed, or another camera's picture
        // would be taken.
        CVideoPin* partner = in->GetRoutePartner();
        if (!partner || !device->IsSwitched(in->GetIndex(), partner->GetIndex())) {
            CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX manual capture can't be done", KxPtr(camera));
            return FALSE;
        }
        out = partner;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX manual capture can't be done", KxPtr(camera));
    return FALSE;
}

void CVideoCapture::CheckState()
{
    if (!m_pSite)
        return;
    // One time is used for the whole pass, so each job is judged against the same moment.
    const int64_t now = plat::GetClock().MonotonicMs();
    for (auto it = m_Jobs.begin(); it != m_Jobs.end();) {
        CAP_DATA& job = *it;
        // The comparison is strict: a job finished in this pass has an age of exactly kJobLifeMs
        // and goes in a later one.
        if (now - job.created > kJobLifeMs) {
            if (job.holdsLock) {
                job.camera->SetLock(FALSE);
                // The route this job marked has no pending request that would free it.
                job.camera->ReleaseVideo();
                CKxLogger::Log(0, KX_INFO, this, "CVideoCapture::CheckState",
                               "Camera unlocked due remove capture job for camera %016llX by timeout",
                               KxPtr(job.camera));
            }
            // Finished jobs leave this way too, so the message alone does not mean that a capture
            // failed.
            CKxLogger::Log(0, KX_INFO, this, "CVideoCapture::CheckState",
                           "capture job for camera %016llX removed by timeout", KxPtr(job.camera));
            it = m_Jobs.erase(it);
            continue;
        }
        Advance(job, now);
        ++it;
    }
}

// Runs from the top on each pass; holdsLock and aimSent remember which steps are done. An early
// return just means that the job waits for the next pass, until its life ends.
void CVideoCapture::Advance(CAP_DATA& job, int64_t now)
{
    const char* fn = "CVideoCapture::CheckState";
    CVideoCamera* camera = job.camera;
    const int type = camera->GetType();
    // The frames of a fixed camera lie on both sides of the event.
    if (type == CVideoCamera::TYPE_FIXED && now - job.created < ImageCount(job) * int64_t{kFrameSpacingMs} / 2) {
        CKxLogger::Log(12, KX_INFO, this, fn, "%s", "skip job for fixed camera");
        return;
    }
    if (!job.holdsLock) {
        if (camera->GetLock())
            return; // the navigation panel or another job has it
        camera->SetLock(TRUE);
        // From here on the time-out and the destructor know that they must unlock this camera.
        job.holdsLock = TRUE;
        CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX locked", KxPtr(camera));
        // Logged once per job, as the lock is taken once. The job goes on and takes a single
        // current picture.
        if (type != CVideoCamera::TYPE_PTZ && type != CVideoCamera::TYPE_FIXED)
            CKxLogger::Log(0, KX_ERROR, this, fn, "camera %016llX has unknown type %d", KxPtr(camera), type);
    }
    if (type == CVideoCamera::TYPE_PTZ) {
        auto* ptz = dynamic_cast<CVideoCameraPTZ*>(camera);
        if (ptz) {
            // Called on each pass before the aim is tried or the position is asked for.
            ptz->CheckQueue();
            // A busy camera refuses the aim: ask again on every pass, and only a position
            // reported after our command counts.
            if (!job.aimSent) {
                if (!ptz->CmdSetPTZ(job.pan, job.tilt, job.zoom)) {
                    CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX busy", KxPtr(camera));
                    return;
                }
                job.aimSent = TRUE;
                CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX issued CmdSetPTZ", KxPtr(camera));
            }
            if (!ptz->IsPositionKnown())
                return;
        }
    }
    // If no board could be used, the job keeps its lock and tries again on the next pass.
    RouteAndTake(job, now);
}

// Tries the boards in site order and stops at the first that accepts the route. FALSE leaves the
// job as it was.
BOOL CVideoCapture::RouteAndTake(CAP_DATA& job, int64_t now)
{
    const char* fn = "CVideoCapture::CheckState";
    CVideoCamera* camera = job.camera;
    for (int b = 0; b < m_pSite->GetCaptureCount(); ++b) {
        CVideoCaptureDevice* board = m_pSite->GetCapture(b);
        if (!board)
            continue;
        const int input = board->FindNearestInput(camera->GetOutputPin(), -1);
        if (input < 0) {
            CKxLogger::Log(4, KX_INFO, this, fn, "video capture device %016llX has no availible video inputs",
                           KxPtr(board));
            continue;
        }
        CVideoPin* target = board->GetInput(input);
        BOOL routed = camera->RequestVideo(target, FALSE, TRUE, kRouteTimeoutMs);
        if (!routed) {
            // The camera shown there keeps its route only while it is shown: it gives way
            // unless someone steers or captures it.
            CVideoCaptureSource* source = board->GetSource(input);
            CVideoCamera* shown = source ? source->GetCamera() : nullptr;
            CVideoPin* shownOut = shown ? shown->GetOutputPin() : nullptr;
            // The route end is checked because the camera noted at this input may by now be routed
            // elsewhere, and releasing it would then free a route that does not block this one.
            if (shown && shown != camera && !shown->GetLock() && shownOut && shownOut->GetRouteEnd() == target) {
                shown->ReleaseVideo();
                routed = camera->RequestVideo(target, FALSE, TRUE, kRouteTimeoutMs);
            }
        }
        if (!routed) {
            CKxLogger::Log(4, KX_INFO, this, fn, "camera %016llX could not connect to video input", KxPtr(camera));
            continue;
        }
        board->SetCamera(input, camera);
        if (camera->GetType() == CVideoCamera::TYPE_FIXED) {
            // Runs from the oldest picture to the newest, so they are stored in order of time: a
            // count of 3 reads 2, 1 and 0 spacings back. A frame that is not available is skipped
            // and the others are still stored.
            for (int k = ImageCount(job) - 1; k >= 0; --k) {
                CKxImageDIB image;
                if (board->GetImage(input, image, static_cast<DWORD>(k) * kFrameSpacingMs))
                    StoreAndAnnounce(image, job);
            }
        } else {
            CKxImageDIB image;
            if (board->GetImage(input, image, 0))
                StoreAndAnnounce(image, job);
        }
        camera->SetLock(FALSE);
        CKxLogger::Log(4, KX_INFO, this, fn, "Camera %016llX unlocked after successefull capture", KxPtr(camera));
        // The route stays marked while the window shows this camera, so a Foto of it
        // finds its confirmed crossings; the next camera routed there takes it over.
        job.created = now - kJobLifeMs;
        // Without this the time-out would unlock the camera again, perhaps under a new holder, and
        // release the route that is meant to stay.
        job.holdsLock = FALSE;
        CKxLogger::Log(4, KX_INFO, this, fn, "capture done for camera %016llX", KxPtr(camera));
        return TRUE;
    }
    return FALSE;
}

// FALSE means that there was no usable bitmap or no JPEG. A refusal by the report store still
// gives TRUE, so the picture goes on to the event queue.
BOOL CVideoCapture::StoreImage(const BITMAPINFOHEADER* header, const void* bits, const CAP_DATA& job)
{
    if (!header || !bits) {
        CKxLogger::Log(0, KX_ERROR, this, "CVideoCapture::StoreImage",
                       "can't store - bitmap properties is invalid (%016llX%016llX)", KxPtr(header), KxPtr(bits));
        return FALSE;
    }
    if (!m_Encoder.Create(header, bits, kJpegQuality) || m_Encoder.m_nLength <= 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CVideoCapture::StoreImage", "%s", "JPEG encoding failed");
        return FALSE;
    }
    // Once while the refusals last: the store counts what it refused, and a busy site's
    // log stays readable.
    if (!m_pSite->StoreImage(m_Encoder, job.reportKey)) {
        // Logs only the change of state: three refusals followed by an accepted picture give one
        // warning and one notice.
        if (!m_bStoreRefusing)
            CKxLogger::Log(0, KX_WARNING, this, "CVideoCapture::StoreImage", "%s", "report store refused the picture");
        m_bStoreRefusing = true;
    } else if (m_bStoreRefusing) {
        m_bStoreRefusing = false;
        CKxLogger::Log(0, KX_INFO, this, "CVideoCapture::StoreImage", "%s", "report store takes the pictures again");
    }
    return TRUE;
}

// Stores first and announces second, so a picture that could not be encoded causes no event.
BOOL CVideoCapture::StoreAndAnnounce(CKxImageDIB& image, const CAP_DATA& job)
{
    // Our own copy: the window's frame is never read here.
    if (!StoreImage(image.m_pInfo, image.m_pBits, job))
        return FALSE;
    BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    auto picture = std::make_unique<CVideoPicture>(image.CreateBitmap(&header, &bits));
    CEventQueue* queue = m_pSite->GetEventQueue();
    // The queue takes the picture in every case, also when it is full.
    if (queue && !queue->PostCapture(static_cast<void*>(job.sensor), picture.release()))
        CKxLogger::Log(0, KX_WARNING, this, "CVideoCapture::StoreImage", "%s", "event queue full, picture dropped");
    return TRUE;
}
