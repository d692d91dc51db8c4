/*
 * Owns the pins of the video devices and carries a camera's request for video from start to
 * finish. RequestVideo has the camera's output pin find and mark a route; a kept request is tried
 * again by CheckState until the route is confirmed or its time runs out. A camera and its window
 * point at each other, and both setters keep the two pointers in step. A capture board has one
 * source slot per input, so CreatePins must come before SetSource, and calling it again empties
 * the slots.
 */
#include "video/model/VideoDevice.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <climits>

KX_BUILD_STAMP();

namespace {

// Pin counts come from the setup file and the matrix drivers; more than this is a
// broken record, not a device.
constexpr int kMaxPins = 4096;

// Clamps instead of failing, so the allocations in CreatePins stay bounded: -3 gives 0 and 5000
// gives 4096, both logged.
int CheckedCount(const void* who, int count, const char* what)
{
    if (count >= 0 && count <= kMaxPins)
        return count;
    CKxLogger::Log(0, KX_ERROR, who, "CVideoDevice::CreatePins", "%s count %d out of range 0..%d", what,
                   count, kMaxPins);
    return count < 0 ? 0 : kMaxPins;
}

} // namespace

// ---------------------------------------------------------------------------- device

CVideoDevice::~CVideoDevice()
{
    CVideoDevice::DeletePins();
}

void CVideoDevice::CreatePins(int inputs, int outputs)
{
    // Needed although the arrays are replaced below: with a new count of 0 no assignment happens
    // and the old pins would stay.
    DeletePins();
    inputs = CheckedCount(this, inputs, "input");
    outputs = CheckedCount(this, outputs, "output");
    if (outputs > 0) {
        m_pOutputs = std::make_unique<CVideoPin[]>(outputs);
        for (int i = 0; i < outputs; ++i) {
            m_pOutputs[i].m_nDirection = CVideoPin::DIR_OUTPUT;
            m_pOutputs[i].m_nIndex = i;
            m_pOutputs[i].m_pOwner = this;
        }
    }
    if (inputs > 0) {
        m_pInputs = std::make_unique<CVideoPin[]>(inputs);
        for (int i = 0; i < inputs; ++i) {
            // A pin starts out as an output, so without this Connect would refuse to join it to an
            // output.
            m_pInputs[i].m_nDirection = CVideoPin::DIR_INPUT;
            m_pInputs[i].m_nIndex = i;
            m_pInputs[i].m_pOwner = this;
        }
    }
    m_nInputs = inputs;
    m_nOutputs = outputs;
}

void CVideoDevice::DeletePins()
{
    // Each pin unplugs its cable and its route partner as it goes.
    m_pInputs.reset();
    m_pOutputs.reset();
    m_nInputs = 0;
    m_nOutputs = 0;
}

BOOL CVideoDevice::IsSwitched(int, int)
{
    return FALSE;
}

CVideoPin* CVideoDevice::GetInput(int index) const
{
    return index >= 0 && index < m_nInputs ? &m_pInputs[index] : nullptr;
}

CVideoPin* CVideoDevice::GetOutput(int index) const
{
    return index >= 0 && index < m_nOutputs ? &m_pOutputs[index] : nullptr;
}

// ---------------------------------------------------------------------------- camera

CVideoCamera::CVideoCamera()
{
    CreatePins(0, 1);
}

CVideoCamera::~CVideoCamera()
{
    // Free the marks on the other devices and the window's link back to us.
    CVideoCamera::ReleaseVideo();
    CVideoCamera::SetWindow(nullptr);
}

void CVideoCamera::ClearPending()
{
    m_pPending = nullptr;
    m_nRequestTime = 0;
    m_nTimeout = 0;
    m_bReleaseWhenConfirmed = FALSE;
}

// The request is stored before the attempt, so even a route confirmed at once stays pending until
// CheckState runs, and releaseWhenConfirmed takes effect there, not here. Without keepPending an
// earlier request is dropped. A null target frees the marked route and returns FALSE.
BOOL CVideoCamera::RequestVideo(CVideoPin* target, BOOL keepPending, BOOL releaseWhenConfirmed,
                                DWORD timeoutMs)
{
    CVideoPin* out = GetOutputPin();
    if (!out)
        return FALSE;
    if (keepPending) {
        m_pPending = target;
        m_nTimeout = timeoutMs;
        m_bReleaseWhenConfirmed = releaseWhenConfirmed;
        m_nRequestTime = plat::GetClock().MonotonicMs();
    } else {
        ClearPending();
    }
    // FindRoute keeps a marked route only when it ends at target.
    return out->FindRoute(target) && out->IsRouteConfirmed();
}

void CVideoCamera::CheckState()
{
    if (!m_pPending)
        return;
    CVideoPin* out = GetOutputPin();
    if (!out) {
        ClearPending();
        return;
    }
    // A marked route that ends at the target is reused; otherwise this searches again, so a
    // request that found no free pins can still succeed later.
    if (out->FindRoute(m_pPending) && out->IsRouteConfirmed()) {
        if (m_bReleaseWhenConfirmed)
            ReleaseVideo();
        ClearPending();
        return;
    }
    const int64_t elapsed = plat::GetClock().MonotonicMs() - m_nRequestTime;
    // Strictly greater: a time-out of 3000 ms still holds at 3000 and ends at 3001. The route was
    // tried first, so one confirmed on a late check still counts.
    if (elapsed > static_cast<int64_t>(m_nTimeout))
        ReleaseVideo();
}

BOOL CVideoCamera::ReleaseVideo()
{
    CVideoPin* out = GetOutputPin();
    if (!out)
        return FALSE;
    ClearPending();
    if (out->IsInUse())
        out->ReleaseRoute();
    return TRUE;
}

// Calls back and forth with CVideoCaptureSource::SetCamera, and the equality test ends the
// exchange. Moving from A to B: A clears its camera and calls SetWindow(nullptr), which already
// matches; then B takes this camera and calls SetWindow(B), which matches too.
BOOL CVideoCamera::SetWindow(CVideoCaptureSource* source)
{
    if (source == m_pWindow)
        return TRUE;
    // Unbind before calling across, so the other side's call back finds us settled.
    CVideoCaptureSource* old = m_pWindow;
    m_pWindow = nullptr;
    if (old)
        old->SetCamera(nullptr);
    m_pWindow = source;
    if (source)
        source->SetCamera(this);
    return TRUE;
}

// ---------------------------------------------------------------------------- source

CVideoCaptureSource::~CVideoCaptureSource()
{
    CVideoCaptureSource::SetCamera(nullptr);
}

// Mirror of SetWindow. Binding a camera that another source shows takes it away from that source,
// because SetWindow unbinds its old window first.
BOOL CVideoCaptureSource::SetCamera(CVideoCamera* camera)
{
    if (camera == m_pCamera)
        return TRUE;
    CVideoCamera* old = m_pCamera;
    m_pCamera = nullptr;
    if (old)
        old->SetWindow(nullptr);
    m_pCamera = camera;
    if (camera)
        camera->SetWindow(this);
    return TRUE;
}

// ---------------------------------------------------------------------------- capture board

void CVideoCaptureDevice::CreatePins(int inputs, int outputs)
{
    CVideoDevice::CreatePins(inputs, outputs);
    m_sources.assign(static_cast<size_t>(GetInputCount()), nullptr);
}

void CVideoCaptureDevice::DeletePins()
{
    CVideoDevice::DeletePins();
    m_sources.clear();
}

BOOL CVideoCaptureDevice::SetSource(int input, CVideoCaptureSource* source)
{
    if (input < 0 || input >= static_cast<int>(m_sources.size()) || !source || m_sources[input])
        return FALSE;
    m_sources[input] = source;
    return TRUE;
}

void CVideoCaptureDevice::RemoveSource(const CVideoCaptureSource* source)
{
    for (auto& slot : m_sources)
        if (slot == source)
            slot = nullptr;
}

CVideoCaptureSource* CVideoCaptureDevice::GetSource(int input) const
{
    return input >= 0 && input < static_cast<int>(m_sources.size()) ? m_sources[input] : nullptr;
}

BOOL CVideoCaptureDevice::SetCamera(int input, CVideoCamera* camera)
{
    CVideoCaptureSource* source = GetSource(input);
    if (!source || !camera)
        return FALSE;
    return source->SetCamera(camera);
}

BOOL CVideoCaptureDevice::GetImage(int input, CKxImageDIB& image, DWORD msBack)
{
    CVideoCaptureSource* source = GetSource(input);
    return source ? source->Capture(image, msBack) : FALSE;
}

int CVideoCaptureDevice::FindNearestInput(const CVideoPin* cameraOutput, int after) const
{
    if (after >= GetInputCount())
        return -1;
    // With distances 2, 1, 1 the result is input 1 for after = -1, input 2 for after = 1, and -1
    // for after = 2.
    const int first = after < 0 ? 0 : after + 1;
    int best = -1;
    int bestDistance = INT_MAX;
    for (int i = first; i < GetInputCount(); ++i) {
        const int d = GetInput(i)->GetDistance(cameraOutput);
        // INT_MAX, the distance of an unreachable input, never passes this strict comparison, so
        // best stays -1 when nothing is reachable.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}
