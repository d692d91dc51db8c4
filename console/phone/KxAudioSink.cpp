/*
 * Plays 16-bit mono samples into an ALSA device or collects them in memory. The ALSA sink opens
 * its device on the first write, feeds it in short pieces and, in the drain, sleeps until the
 * device reports nothing left. The memory sink's drain returns at once unless held; then it needs
 * a release, counted so that one given early is not lost.
 */
#include "console/phone/KxAudioSink.h"

#include "core/base/KxLogger.h"

#include <alsa/asoundlib.h>

#include <algorithm>

KX_BUILD_STAMP();

CKxAlsaSink::CKxAlsaSink(std::string device, int rate) : m_device(std::move(device)), m_rate(rate) {}

CKxAlsaSink::~CKxAlsaSink() { Close(); }

bool CKxAlsaSink::Open(std::string* why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pcm)
        return true;
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    // 100 ms of latency: short enough that a reset is heard at once.
    if (rc >= 0)
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                static_cast<unsigned>(m_rate), 1, 100000);
    // Writes wait for room; only the open must not wait.
    if (rc >= 0)
        rc = snd_pcm_nonblock(pcm, 0);
    if (rc < 0) {
        // A handle exists here when a step after the open failed; m_pcm does not own it yet, so it
        // is closed here.
        if (pcm)
            snd_pcm_close(pcm);
        if (why)
            *why = snd_strerror(rc);
        else
            CKxLogger::Log(0, KX_WARNING, this, "CKxAlsaSink::Open", "No sound device <%s>: %s", m_device.c_str(),
                           snd_strerror(rc));
        return false;
    }
    m_pcm = pcm;
    return true;
}

void CKxAlsaSink::Close()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pcm) {
        snd_pcm_drop(static_cast<snd_pcm_t*>(m_pcm));
        snd_pcm_close(static_cast<snd_pcm_t*>(m_pcm));
        m_pcm = nullptr;
    }
}

bool CKxAlsaSink::Write(const int16_t* samples, size_t count, plat::Event* abort)
{
    if (!Open())
        return false;
    auto* pcm = static_cast<snd_pcm_t*>(m_pcm);
    // Small pieces, so a stop is noticed within one of them.
    const size_t piece = static_cast<size_t>(m_rate / 50);
    // At 8000 Hz a piece is 160 samples, 20 ms of sound: 400 samples go out as 160, 160 and 80.
    size_t done = 0;
    while (done < count) {
        if (abort && abort->IsSet())
            return false;
        const size_t n = std::min(piece, count - done);
        snd_pcm_sframes_t w = snd_pcm_writei(pcm, samples + done, n);
        // Recovers from an underrun or a suspend. Success gives 0, so done does not move and the
        // same piece is written again.
        if (w < 0)
            w = snd_pcm_recover(pcm, static_cast<int>(w), 1);
        if (w < 0) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxAlsaSink::Write", "snd_pcm_writei failed with %ld(%s)",
                           static_cast<long>(w), snd_strerror(static_cast<int>(w)));
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool CKxAlsaSink::Drain(plat::Event* abort)
{
    // Without an open device nothing is queued, so there is nothing to wait for.
    if (!m_pcm)
        return true;
    auto* pcm = static_cast<snd_pcm_t*>(m_pcm);
    for (;;) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0)
            return true;
        // Sleeps for the time still queued, kept within 1 to 20 ms: 800 samples at 8000 Hz are 100
        // ms and wait 20, 4 samples round down to 0 and wait 1.
        const int64_t ms = std::max<int64_t>(1, std::min<int64_t>(20, delay * 1000 / m_rate));
        if (abort && abort->Wait(ms)) {
            abort->Set(); // a manual stop event stays set; this keeps an auto one for the caller
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
            return false;
        }
    }
}

void CKxAlsaSink::Drop()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pcm) {
        snd_pcm_drop(static_cast<snd_pcm_t*>(m_pcm));
        // A dropped stream takes no samples until it is prepared again.
        snd_pcm_prepare(static_cast<snd_pcm_t*>(m_pcm));
    }
}

// ---------------------------------------------------------------- memory sink

bool CKxMemorySink::Write(const int16_t* samples, size_t count, plat::Event* abort)
{
    if (abort && abort->IsSet())
        return false;
    std::lock_guard<std::mutex> g(m_mutex);
    m_samples.insert(m_samples.end(), samples, samples + count);
    return true;
}

bool CKxMemorySink::Drain(plat::Event* abort)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_drains;
        if (!m_hold)
            return true;
        if (m_released > 0) {
            --m_released;
            return true;
        }
        // Set under the same lock that checked m_released, so a Release from here on signals the
        // event, even before the wait below has begun.
        m_waiting = true;
    }
    plat::Event* events[2] = {abort, &m_release};
    const int r = plat::WaitForAny(events, 2, plat::kInfinite);
    std::lock_guard<std::mutex> g(m_mutex);
    m_waiting = false;
    if (r == 1) {
        m_release.AfterWait();
        --m_released;
        return true;
    }
    return false;
}

void CKxMemorySink::SetHold(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // A drain that already waits is not woken by this; it still needs Release or abort.
    m_hold = on;
}

void CKxMemorySink::Release()
{
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_released;
    // With no drain waiting only the count rises, and the next held drain takes it without
    // touching the event.
    if (m_waiting)
        m_release.Set();
}

std::vector<int16_t> CKxMemorySink::Samples() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_samples;
}

size_t CKxMemorySink::SampleCount() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_samples.size();
}

int CKxMemorySink::Drains() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_drains;
}

bool CKxMemorySink::IsHolding() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_waiting;
}
