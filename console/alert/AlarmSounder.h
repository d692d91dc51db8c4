// The console's audible alarm: a wave file looped while an alarm stands, or else a
// two-tone siren (1500 Hz and 500 Hz, 100 ms each) sounded by a thread of its own.
#pragma once

#include "console/alert/AlarmSink.h"
#include "core/base/KxThread.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <string>

class CAlarmSounder : public CKxThread
{
public:
    static constexpr int kToneHigh = 1500;
    static constexpr int kToneLow = 500;
    static constexpr int kToneMs = 100;
    static constexpr const char* kWaveName = "OVRA.wav";

    // sink: null plays on ALSA's default device; clock: null is the process clock.
    explicit CAlarmSounder(std::unique_ptr<CAlarmSink> sink = nullptr, plat::Clock* clock = nullptr);
    ~CAlarmSounder() override;

    // Looks the wave file up (FindWave) and starts the siren thread. The wave-or-siren
    // choice is made here, once.
    BOOL Start(const char* waveFile);
    // Disabling an enabled sounder silences it first.
    void Enable(BOOL enable);
    // Nothing while disabled; again while sounding changes nothing audible.
    void AlarmOn();
    // Works while disabled too.
    void AlarmOff();
    // Ends the siren thread and any wave loop; also run by the destructor.
    int Stop(int wait = 1) override;

    BOOL IsEnabled() const { return m_enabled.load() ? TRUE : FALSE; }
    BOOL IsOn() const { return m_on.load() ? TRUE : FALSE; }
    BOOL IsWave() const { return m_wave ? TRUE : FALSE; }
    BOOL IsPlaying() const { return m_playing.load() ? TRUE : FALSE; }
    const std::string& GetWaveFile() const { return m_waveFile; }

    // The wave file to use: a name with a folder as it is; a bare name in the working
    // (site) folder, then the data folder, then the files shipped with the program
    // (plat::ShippedDir). Empty when none exists.
    static std::string FindWave(const char* name);

protected:
    unsigned ThreadProc() override;

private:
    // The thread is started through Start(waveFile) only.
    using CKxThread::Start;

    // Waits on the stop event until the clock reaches endMs; true when stopped.
    bool WaitUntil(int64_t endMs);

    std::unique_ptr<CAlarmSink> m_sink;
    plat::Clock& m_clock;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_on{false};
    plat::Event m_change{false, false};
    bool m_wave = false;        // set before the thread starts
    std::string m_waveFile;
    std::atomic<bool> m_playing{false};
    bool m_high = true;         // siren thread only; persists across alarms
};
