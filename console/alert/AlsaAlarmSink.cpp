/*
 * Plays siren tones and looped wave files on an ALSA device, both through Stream, which writes
 * without blocking and keeps the writer close to the clock. Tone synthesises short chunks on the
 * calling thread and Quiet drains them, leaving the device open for the next alarm. StartLoop
 * creates a Loop, whose own thread reads the file into a second Stream until StopLoop. The stop
 * event passed down to the writes cuts their pacing waits short, and a failed device closes its
 * stream.
 */
#include "console/alert/AlsaAlarmSink.h"

#include "core/base/KxLogger.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

KX_BUILD_STAMP();

namespace {

constexpr unsigned kLatencyUs = 50000;   // device buffer: short, so Quiet is prompt
// Longer than the device buffer, so a real device normally holds the writer back first; this limit
// takes over where samples are swallowed at once.
constexpr int64_t kLeadMs = 100;         // how far a writer may run ahead of the clock
constexpr int kWaitStepMs = 10;          // each wait for room, then the stop event is looked at
constexpr int kMaxStalledWaits = 100;    // about a second without room: the device is gone
constexpr int64_t kMaxDrainMs = 500;
// 60 % of full scale, a peak of about 19660, which leaves the 16-bit range unclipped.
constexpr double kAmplitude = 0.6 * 32767;

// ALSA's own diagnostics go to our log at trace level instead of stderr.
__attribute__((format(printf, 5, 6))) void AlsaError(const char* file, int line, const char* function, int err,
                                                     const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    CKxLogger::Log(12, KX_WARNING, nullptr, "ALSA", "%s:%d %s: %s (%d)", file ? file : "", line,
                   function ? function : "", text, err);
}

void RouteAlsaErrors()
{
    // ALSA's error handler is global to the process, so one installation serves all streams.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaError); });
}

} // namespace

namespace alsa_sink {

Stream::Stream(std::string device, plat::Clock& clock) : m_device(std::move(device)), m_clock(clock)
{
    RouteAlsaErrors();
}

Stream::~Stream() { Close(); }

bool Stream::Open(int rate, int channels)
{
    // An open stream of the same format is reused, so a writer may call this before every chunk;
    // another rate or channel count reopens the device.
    if (m_pcm && rate == m_rate && channels == m_channels)
        return true;
    Close();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes a busy device fail here at once and a full buffer return -EAGAIN
    // from the write, instead of holding the thread.
    int r = snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r >= 0) {
        // The 1 lets ALSA resample, so a wave file's rate need not be one the hardware supports.
        r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1, kLatencyUs);
        if (r < 0)
            snd_pcm_close(pcm);
    }
    if (r < 0) {
        if (!m_failLogged)
            CKxLogger::Log(0, KX_WARNING, this, "CAlsaAlarmSink::Open", "No sound device <%s>: %s, the alarm is silent",
                           m_device.c_str(), snd_strerror(r));
        m_failLogged = true;
        return false;
    }
    if (m_failLogged)
        CKxLogger::Log(4, KX_INFO, this, "CAlsaAlarmSink::Open", "Sound device <%s> works again", m_device.c_str());
    m_failLogged = false;
    m_pcm = pcm;
    m_rate = rate;
    m_channels = channels;
    // Zero frames tells the next Write to take a new start time.
    m_frames = 0;
    return true;
}

void Stream::Close()
{
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_frames = 0;
}

bool Stream::Pace(plat::Event* stop)
{
    // Example: 9600 frames at 48000 Hz are 200 ms of sound. If 40 ms have passed the writer is 160
    // ms ahead, and it waits 60 ms to get back to the 100 ms lead. Without a stop event there is
    // no wait.
    const int64_t played = m_clock.MonotonicMs() - m_startMs;
    const int64_t written = m_frames * 1000 / m_rate;
    const int64_t ahead = written - played;
    if (ahead <= kLeadMs)
        return true;
    return !(stop && stop->Wait(ahead - kLeadMs));
}

bool Stream::Write(const int16_t* data, long frames, plat::Event* stop)
{
    if (!m_pcm)
        return false;
    int stalled = 0;
    while (frames > 0) {
        if (stop && stop->IsSet())
            return false;
        // The time line begins at the first write rather than at Open, and again after a recovery
        // or a drain; otherwise the idle time would count as sound played.
        if (m_frames == 0)
            m_startMs = m_clock.MonotonicMs();
        const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, static_cast<snd_pcm_uframes_t>(frames));
        if (n == -EAGAIN || n == 0) {
            // Counts waits in a row, since a successful write resets it; a device that is merely
            // slow is not given up.
            if (++stalled > kMaxStalledWaits) {
                CKxLogger::Log(0, KX_WARNING, this, "CAlsaAlarmSink::Write", "Sound device <%s> takes no samples",
                               m_device.c_str());
                Close();
                return false;
            }
            snd_pcm_wait(m_pcm, kWaitStepMs);
            continue;
        }
        if (n < 0) {
            // Recovery handles an underrun, a suspend or an interrupted call; other errors come
            // back negative and close the stream. data and frames have not moved, so the same
            // samples are written again.
            const int r = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
            if (r < 0) {
                CKxLogger::Log(0, KX_WARNING, this, "CAlsaAlarmSink::Write", "Sound device <%s> failed: %s",
                               m_device.c_str(), snd_strerror(r));
                Close();
                return false;
            }
            m_frames = 0; // an underrun restarts the stream's time line
            continue;
        }
        stalled = 0;
        frames -= n;
        // n counts frames but data points at interleaved samples: 100 stereo frames move it by
        // 200.
        data += n * m_channels;
        m_frames += n;
        if (!Pace(stop))
            return false;
    }
    return true;
}

void Stream::Drain(plat::Event* stop)
{
    if (!m_pcm)
        return;
    int64_t waitMs = 0;
    snd_pcm_sframes_t delay = 0;
    // Takes the longer of two estimates, the device's own delay and the clock's, because a device
    // that swallows samples may report no delay. Example: 4800 frames at 48000 Hz are 100 ms; 30
    // ms after the start, 70 ms are left.
    if (snd_pcm_delay(m_pcm, &delay) == 0 && delay > 0)
        waitMs = delay * 1000 / m_rate;
    if (m_frames > 0)
        waitMs = std::max(waitMs, m_frames * 1000 / m_rate - (m_clock.MonotonicMs() - m_startMs));
    waitMs = std::min(waitMs, kMaxDrainMs);
    if (waitMs > 0 && stop)
        stop->Wait(waitMs);
    // The drop stops the stream before it can underrun; without the prepare after it, the next
    // alarm's writes would be refused.
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
    m_frames = 0;
}

} // namespace alsa_sink

// ---------------------------------------------------------------- wave loop

class CAlsaAlarmSink::Loop : public CKxThread
{
public:
    Loop(std::string path, const std::string& device, plat::Clock& clock)
        : m_path(std::move(path)), m_stream(device, clock)
    {
    }
    // The thread runs this class's ThreadProc and uses its members, so it has to end here, before
    // the base destructor runs.
    ~Loop() override { Stop(1); }

    std::atomic<int64_t> frames{0};
    std::atomic<bool> done{false}; // the body has ended (the file failed, or stopped)
    plat::Event progress{false, false}; // set after every chunk and at the end

protected:
    unsigned ThreadProc() override
    {
        const unsigned r = Play();
        // Stored before the event is set, so that a waiter woken by progress sees that the body
        // has ended.
        done.store(true);
        progress.Set();
        return r;
    }

private:
    unsigned Play()
    {
        plat::Event* stop = GetStopEvent();
        // libsndfile wants the format field zero when it opens a file for reading, hence the
        // cleared record.
        SF_INFO info{};
        SNDFILE* file = sf_open(m_path.c_str(), SFM_READ, &info);
        if (!file) {
            CKxLogger::Log(0, KX_ERROR, this, "CAlsaAlarmSink::Loop", "Can't play %s: %s", m_path.c_str(),
                           sf_strerror(nullptr));
            return 1;
        }
        // These limits also bound the buffer below: at most 1024 frames of 8 channels, 8192
        // samples.
        if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 || info.samplerate > 384000 ||
            info.frames <= 0) {
            CKxLogger::Log(0, KX_ERROR, this, "CAlsaAlarmSink::Loop", "Can't play %s: %d channels at %d Hz, %lld frames",
                           m_path.c_str(), info.channels, info.samplerate, static_cast<long long>(info.frames));
            sf_close(file);
            return 1;
        }
        CKxLogger::Log(8, KX_INFO, this, "CAlsaAlarmSink::Loop", "Playing %s", m_path.c_str());
        constexpr sf_count_t kChunk = 1024;
        std::vector<int16_t> buf(static_cast<size_t>(kChunk * info.channels));
        bool emptyPass = true;
        while (!stop->IsSet()) {
            const sf_count_t n = sf_readf_short(file, buf.data(), kChunk);
            // Example: 2500 frames are read as 1024, 1024 and 452, then 0, which rewinds. A second
            // 0 straight after the rewind ends the loop, which would otherwise spin on an
            // unreadable file.
            if (n <= 0) {
                // The end: round again, unless a whole pass gave nothing.
                if (emptyPass || sf_seek(file, 0, SEEK_SET) < 0) {
                    CKxLogger::Log(0, KX_ERROR, this, "CAlsaAlarmSink::Loop", "Can't read %s: %s", m_path.c_str(),
                                   sf_strerror(file));
                    break;
                }
                emptyPass = true;
                continue;
            }
            emptyPass = false;
            if (!m_stream.Open(info.samplerate, info.channels)) {
                // No device: stay silent until stopped, without spinning.
                stop->Wait(plat::kInfinite);
                break;
            }
            // A false Write without a stop means the device failed. The thread then parks with
            // done still false, so IsLooping stays true and StartLoop does not start a second
            // player.
            if (!m_stream.Write(buf.data(), static_cast<long>(n), stop) && !stop->IsSet()) {
                stop->Wait(plat::kInfinite); // the device failed (logged)
                break;
            }
            frames.fetch_add(n);
            progress.Set();
        }
        m_stream.Close();
        sf_close(file);
        return 0;
    }

    std::string m_path;
    alsa_sink::Stream m_stream;
};

// ---------------------------------------------------------------- sink

CAlsaAlarmSink::CAlsaAlarmSink(std::string device, plat::Clock* clock)
    : m_device(std::move(device)), m_clock(clock ? *clock : plat::GetClock()), m_siren(m_device, m_clock)
{
}

CAlsaAlarmSink::~CAlsaAlarmSink()
{
    StopLoop();
}

bool CAlsaAlarmSink::Tone(int hz, int ms, plat::Event* stop)
{
    if (!m_siren.IsOpen()) {
        // A failed open, or a device lost in mid-alarm, is not tried again until Quiet clears the
        // flag; the tones between fail at once.
        if (m_toneTried)
            return false;
        m_toneTried = true;
        if (!m_siren.Open(kToneRate, 1))
            return false;
    }
    constexpr int kChunkFrames = kToneRate / 100; // 10 ms
    int16_t chunk[kChunkFrames];
    const double step = 2 * M_PI * hz / kToneRate;
    // 100 ms at 48000 Hz are 4800 frames, written as ten chunks of 480, so a stop is noticed
    // between chunks.
    long left = static_cast<long>(ms) * kToneRate / 1000;
    while (left > 0) {
        const long n = std::min<long>(left, kChunkFrames);
        for (long i = 0; i < n; ++i) {
            chunk[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(m_phase)));
            // The phase carries over from one tone to the next, so a change of pitch makes no jump
            // in the wave and no click.
            m_phase += step;
        }
        // Keeping the phase within one turn preserves the precision of the sine however long the
        // siren runs.
        m_phase = std::fmod(m_phase, 2 * M_PI);
        if (!m_siren.Write(chunk, n, stop))
            return false;
        left -= n;
    }
    return true;
}

void CAlsaAlarmSink::Quiet(plat::Event* stop)
{
    m_toneTried = false;
    m_siren.Drain(stop);
}

bool CAlsaAlarmSink::StartLoop(const std::string& path)
{
    // A running loop is kept even when path names another file; StopLoop has to come first to
    // change it.
    if (IsLooping())
        return true;
    // This also replaces a loop whose body has ended by itself, and destroying the old one joins
    // its thread.
    m_loop = std::make_unique<Loop>(path, m_device, m_clock);
    if (!m_loop->Start(0)) {
        CKxLogger::Log(0, KX_ERROR, this, "CAlsaAlarmSink::StartLoop", "Can't start the player for %s", path.c_str());
        m_loop.reset();
        return false;
    }
    return true;
}

void CAlsaAlarmSink::StopLoop()
{
    // The object is freed only when Stop reports success; otherwise it stays, as its thread may
    // still be using it.
    if (m_loop && m_loop->Stop(1))
        m_loop.reset();
}

bool CAlsaAlarmSink::IsLooping() const
{
    return m_loop && !m_loop->IsStopped() && !m_loop->done.load();
}

int64_t CAlsaAlarmSink::LoopFrames() const
{
    return m_loop ? m_loop->frames.load() : 0;
}

bool CAlsaAlarmSink::WaitLoopFrames(int64_t count, int64_t timeoutMs)
{
    if (!m_loop)
        return false;
    const int64_t end = m_clock.MonotonicMs() + timeoutMs;
    for (;;) {
        if (m_loop->frames.load() >= count)
            return true;
        const int64_t left = end - m_clock.MonotonicMs();
        // The count is read once more on the way out, so frames handed over just before the end or
        // the timeout still count.
        if (m_loop->done.load() || left <= 0 || !m_loop->progress.Wait(left))
            return m_loop->frames.load() >= count;
    }
}
