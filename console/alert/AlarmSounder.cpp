/*
 * Sounds an alarm by one of two routes that Start selects. With a wave file, AlarmOn and AlarmOff
 * start and stop the sink's loop from the caller's thread; without one they set m_on and signal
 * m_change, which wakes ThreadProc to play alternating tones until the flag drops. Start also
 * clears m_on, so an alarm that stands across a restart has to be raised again.
 */
#include "console/alert/AlarmSounder.h"

#include "console/alert/AlsaAlarmSink.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <sys/stat.h>

#include <cstring>

KX_BUILD_STAMP();

namespace {

bool IsFile(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CAlarmSounder::CAlarmSounder(std::unique_ptr<CAlarmSink> sink, plat::Clock* clock)
    : m_sink(std::move(sink)), m_clock(clock ? *clock : plat::GetClock())
{
    if (!m_sink)
        m_sink = std::make_unique<CAlsaAlarmSink>("default", &m_clock);
}

CAlarmSounder::~CAlarmSounder()
{
    // The siren thread uses m_sink and m_change, so it has to end before the members are
    // destroyed.
    Stop(1);
}

std::string CAlarmSounder::FindWave(const char* name)
{
    if (!name || !*name)
        return std::string();
    const std::string n(name);
    // A name with a slash is taken literally: if that file is absent, no other folder is searched.
    if (n.find('/') != std::string::npos)
        return IsFile(n) ? n : std::string();
    if (IsFile(n))
        return n;
    const std::string data = plat::JoinPath(plat::DataDir(), n);
    if (IsFile(data))
        return data;
    const std::string shipped = plat::ShippedDir();
    if (!shipped.empty()) {
        const std::string installed = plat::JoinPath(shipped, n);
        if (IsFile(installed))
            return installed;
    }
    return std::string();
}

BOOL CAlarmSounder::Start(const char* waveFile)
{
    // The thread reads m_wave without a lock, so the old one has to end before the choice changes.
    Stop(1);
    m_waveFile = FindWave(waveFile);
    if (m_waveFile.size() > 259) // as much as the stored path ever held
        m_waveFile.clear();
    m_wave = !m_waveFile.empty();
    CKxLogger::Log(4, KX_INFO, this, "CAlarmSounder::Start", "%s%s", m_wave ? "Wave " : "Siren",
                   m_wave ? m_waveFile.c_str() : "");
    m_enabled.store(true);
    m_on.store(false);
    return CKxThread::Start(0) ? TRUE : FALSE;
}

void CAlarmSounder::Enable(BOOL enable)
{
    if (!enable && m_enabled.load())
        AlarmOff();
    m_enabled.store(enable != FALSE);
}

void CAlarmSounder::AlarmOn()
{
    if (!m_enabled.load())
        return;
    // The flag is stored before the event is set, so the thread woken by it reads the new state.
    m_on.store(true);
    if (!m_wave) {
        m_change.Set();
        return;
    }
    if (!m_playing.load()) {
        m_sink->StartLoop(m_waveFile);
        m_playing.store(true);
    }
}

void CAlarmSounder::AlarmOff()
{
    m_on.store(false);
    if (!m_wave) {
        m_change.Set();
        return;
    }
    if (m_playing.load()) {
        m_sink->StopLoop();
        m_playing.store(false);
    }
}

int CAlarmSounder::Stop(int wait)
{
    const int r = CKxThread::Stop(wait);
    // The exchange hands the loop's end to one caller, so a repeated Stop does not stop the sink
    // again.
    if (m_playing.exchange(false))
        m_sink->StopLoop();
    return r;
}

bool CAlarmSounder::WaitUntil(int64_t endMs)
{
    plat::Event* stop = GetStopEvent();
    for (;;) {
        // The time left is worked out afresh after a wait, as the injected clock may lag behind
        // it.
        const int64_t left = endMs - m_clock.MonotonicMs();
        if (left <= 0)
            return stop->IsSet();
        if (stop->Wait(left))
            return true;
    }
}

unsigned CAlarmSounder::ThreadProc()
{
    plat::Event* stop = GetStopEvent();
    plat::Event* events[2] = {stop, &m_change};
    bool sounding = false;
    for (;;) {
        // While the alarm is on the wait is a mere poll between tones, and its timeout falls
        // through to the next tone; while off the thread sleeps until an event.
        const int w = plat::WaitForAny(events, 2, m_on.load() ? 0 : plat::kInfinite);
        if (w == 0 || w == plat::kWaitFailed) {
            if (w == plat::kWaitFailed)
                CKxLogger::Log(0, KX_ERROR, this, "CAlarmSounder::ThreadProc", "Wait failed");
            break;
        }
        if (w == 1) {
            // Off and on again before the thread looks leaves sounding true, so Quiet is skipped
            // and the siren runs on.
            const bool was = sounding;
            sounding = m_on.load();
            if (was && !sounding)
                m_sink->Quiet(stop);
        }
        if (!sounding)
            continue;
        const int64_t start = m_clock.MonotonicMs();
        const int hz = m_high ? kToneHigh : kToneLow;
        m_high = !m_high;
        // A sink that sounded the tone paced it; one that could not (no device) returns
        // at once, and the cadence is kept here so the thread does not spin.
        if (!m_sink->Tone(hz, kToneMs, stop) && WaitUntil(start + kToneMs))
            break;
        if (stop->IsSet())
            break;
    }
    // With no event to wait on, the ALSA sink drops the queued sound at once instead of playing it
    // out.
    if (sounding)
        m_sink->Quiet(nullptr);
    return 0;
}
