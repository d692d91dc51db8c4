/*
 * Shares one capture device among several videos by switching its analog input between deliveries.
 * The factory opens a device node and wraps it in a switcher, Init turns the switcher's pins into
 * a list of video inputs, and from then on OnVideoSample drives the cycle: route, let frames pass
 * while the picture settles, deliver one, route the next. An input is an index into that list, not
 * a device pin. Callers and the frame callback share this state under the stream lock.
 */
#include "video/stream/DirectShowStreamVideo.h"

#include "core/base/KxLogger.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// A signal can interrupt the call, which is no failure of the device, so EINTR is retried. Any
// other error comes back negative with errno still set for the caller's message.
int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Owns the descriptor and closes it when destroyed. The types are read once by the factory, one
// entry per V4L2 input, so a position in the list is also the device's input number.
class CKxV4L2Switcher final : public IVideoInputSwitcher
{
public:
    CKxV4L2Switcher(int fd, std::vector<int> types) : m_fd(fd), m_types(std::move(types)) {}
    ~CKxV4L2Switcher() override { close(m_fd); }
    int GetPinCount() override { return static_cast<int>(m_types.size()); }
    int GetPinType(int pin) override
    {
        return pin >= 0 && pin < GetPinCount() ? m_types[static_cast<size_t>(pin)] : kOther;
    }
    BOOL Route(int pin) override
    {
        int index = pin;
        if (Ioctl(m_fd, VIDIOC_S_INPUT, &index) < 0)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CDirectShowStreamVideo::RouteInput", "VIDIOC_S_INPUT %d failed: %s",
                           pin, std::strerror(errno));
            return FALSE;
        }
        return TRUE;
    }
    // 0x1 selects NTSC-M and every other value ends up as PAL-B. The value has to be translated:
    // V4L2's own bit 0x1 stands for PAL-B.
    BOOL SetStandard(long standard) override
    {
        // The two analog formats the video base asks for.
        v4l2_std_id id = standard == 0x1 ? V4L2_STD_NTSC_M : V4L2_STD_PAL_B;
        return Ioctl(m_fd, VIDIOC_S_STD, &id) < 0 ? FALSE : TRUE;
    }

private:
    int m_fd;
    std::vector<int> m_types;
};

} // namespace

std::unique_ptr<IVideoInputSwitcher> KxCreateV4L2Switcher(const std::string& devicePath)
{
    const int fd = open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Inputs without video are stored too, so that positions stay equal to device input numbers.
    // The first index the driver refuses ends the list; 64 only bounds the loop.
    std::vector<int> types;
    int video = 0;
    for (unsigned i = 0; i < 64; ++i)
    {
        v4l2_input in{};
        in.index = i;
        if (Ioctl(fd, VIDIOC_ENUMINPUT, &in) < 0)
            break;
        const int t = in.type == V4L2_INPUT_TYPE_TUNER    ? IVideoInputSwitcher::kTuner
                      : in.type == V4L2_INPUT_TYPE_CAMERA ? IVideoInputSwitcher::kCamera
                                                          : IVideoInputSwitcher::kOther;
        video += t != IVideoInputSwitcher::kOther;
        types.push_back(t);
    }
    if (video < 2)
    {
        close(fd);
        return nullptr;
    }
    return std::make_unique<CKxV4L2Switcher>(fd, std::move(types));
}

CDirectShowStreamVideo::CDirectShowStreamVideo() = default;

CDirectShowStreamVideo::~CDirectShowStreamVideo()
{
    Reset();
}

BOOL CDirectShowStreamVideo::Init(std::unique_ptr<IVideoInputSwitcher> switcher, GstElement* grabber)
{
    Reset();
    if (!SetGrabber(grabber))
        return FALSE;
    CKxLock lock(GetStreamLock());
    m_pSwitcher = std::move(switcher);
    m_Inputs.clear();
    if (m_pSwitcher)
    {
        // With pin types other, tuner, camera the list becomes {1, 2}, so RouteInput(0) routes pin
        // 1.
        const int n = m_pSwitcher->GetPinCount();
        for (int pin = 0; pin < n; ++pin)
        {
            const int t = m_pSwitcher->GetPinType(pin);
            if (t == IVideoInputSwitcher::kTuner || t == IVideoInputSwitcher::kCamera)
                m_Inputs.push_back(pin);
        }
    }
    else
    {
        m_Inputs.push_back(0);
    }
    return TRUE;
}

void CDirectShowStreamVideo::Reset()
{
    CDirectShowStream::Destroy();
    CKxLock lock(GetStreamLock());
    m_pSwitcher.reset();
    m_Inputs.clear();
    m_nCurrentVideo = 0;
    m_nFrameCounter = 0;
    // No input has index -1, so with a switcher the first frame for an active video finds a
    // mismatch and routes before anything is delivered.
    m_nCurrentInput = -1;
}

BOOL CDirectShowStreamVideo::SetFramesPerInput(int n)
{
    CKxLock lock(GetStreamLock());
    m_nFramesPerInput = n;
    return TRUE;
}

int CDirectShowStreamVideo::GetFramesPerInput() const
{
    CKxLock lock(GetStreamLock());
    return m_nFramesPerInput;
}

int CDirectShowStreamVideo::GetInputCount() const
{
    CKxLock lock(GetStreamLock());
    return static_cast<int>(m_Inputs.size());
}

int CDirectShowStreamVideo::GetCurrentInput() const
{
    CKxLock lock(GetStreamLock());
    return m_nCurrentInput;
}

long CDirectShowStreamVideo::GetCurrentStandard() const
{
    CKxLock lock(GetStreamLock());
    return m_nCurrentStandard;
}

// OnVideoSample calls this with the stream lock already held, so the lock must allow nesting. The
// current input changes only after the device accepted the route; a failure leaves it naming the
// old one.
BOOL CDirectShowStreamVideo::RouteInput(int index)
{
    CKxLock lock(GetStreamLock());
    if (!m_pSwitcher)
        return index == 0 ? TRUE : FALSE;
    if (index < 0 || index >= static_cast<int>(m_Inputs.size()))
        return FALSE;
    if (!m_pSwitcher->Route(m_Inputs[static_cast<size_t>(index)]))
        return FALSE;
    m_nCurrentInput = index;
    return TRUE;
}

BOOL CDirectShowStreamVideo::SetVideoStandard(long standard)
{
    CKxLock lock(GetStreamLock());
    if (!m_pSwitcher || !m_pSwitcher->SetStandard(standard))
        return FALSE;
    m_nCurrentStandard = standard;
    return TRUE;
}

void CDirectShowStreamVideo::OnVideoSample(double sampleTime, const BYTE* bits, long)
{
    static const char* const fn = "CDirectShowStreamVideo::OnVideoSample";
    if (!m_bHeader || !bits)
        return;
    const int count = CDirectShowVideoLink::GetPartnerCount();
    int active = 0;
    for (int i = 0; i < count; ++i)
        active += CDirectShowVideoLink::GetPartner(i)->m_bActive.load() ? 1 : 0;
    if (active == 0)
        return;
    // Never hand out a frame of another input: a video whose input is not routed yet
    // gets it routed now, and this frame (taken before the switch) counts as the first
    // settling frame.
    if (m_pSwitcher && m_nCurrentVideo < count)
    {
        CDirectShowVideo* video = CDirectShowVideoLink::GetPartner(m_nCurrentVideo);
        if (video->m_bActive.load() && video->m_nInput.load() != m_nCurrentInput)
        {
            if (RouteInput(video->m_nInput.load()))
            {
                CKxLogger::Log(12, KX_INFO, this, fn, "video input switched to %d", m_nCurrentInput);
                m_nFrameCounter = 1;
            }
            else
            {
                // An input the device cannot route: go on with the next video.
                CKxLogger::Log(8, KX_WARNING, this, fn, "video input %d cannot be routed", video->m_nInput.load());
                m_nCurrentVideo = (m_nCurrentVideo + 1) % count;
            }
            return;
        }
    }
    // With 3 frames per input, the first two frames after a delivery are dropped and the third is
    // handed out. A lone active video skips the wait, as no other video takes the input away from
    // it.
    ++m_nFrameCounter;
    if (m_nFrameCounter < m_nFramesPerInput && active > 1)
        return; // the input may still be settling
    // The index can be past the end when fewer videos are linked than before. The modulo below
    // brings it back: 2 with two videos left becomes 1.
    if (m_nCurrentVideo < count)
        CDirectShowVideoLink::GetPartner(m_nCurrentVideo)->UpdateVideo(&m_Header, bits, sampleTime);
    // Looks for the next active video on another input, for one full round at most. If there is
    // none, the index is back where it started and the same video keeps its turn.
    for (int k = 0; k < count; ++k)
    {
        m_nCurrentVideo = (m_nCurrentVideo + 1) % count;
        CDirectShowVideo* next = CDirectShowVideoLink::GetPartner(m_nCurrentVideo);
        if (next->m_nInput.load() == m_nCurrentInput || !next->m_bActive.load())
            continue;
        const int standard = next->m_nStandard.load();
        if (standard != 0 && standard != m_nCurrentStandard)
        {
            SetVideoStandard(standard);
            CKxLogger::Log(12, KX_INFO, this, fn, "video standard switched to %d", static_cast<int>(m_nCurrentStandard));
        }
        RouteInput(next->m_nInput.load());
        CKxLogger::Log(12, KX_INFO, this, fn, "video input switched to %d", m_nCurrentInput);
        break;
    }
    m_nFrameCounter = 0;
}
