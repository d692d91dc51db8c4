// The alarm sounder's output on an ALSA device: synthesised siren tones, and a wave
// file looped through libsndfile. A missing or broken device is a logged warning and
// silence, never a hang: every write is non-blocking and wakes on the stop event.
#pragma once

#include "console/alert/AlarmSink.h"
#include "core/base/KxThread.h"
#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

namespace alsa_sink {

// One playback stream, paced on the clock as well as by the device, so a device
// that swallows samples at once (ALSA's "null") does not make its writer spin.
class Stream
{
public:
    Stream(std::string device, plat::Clock& clock);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens (when closed) for 16-bit samples; false and one warning per failure streak.
    bool Open(int rate, int channels);
    void Close();
    bool IsOpen() const { return m_pcm != nullptr; }
    int Rate() const { return m_rate; }
    int Channels() const { return m_channels; }

    // Writes frames; false when stop was set or the device failed (then closed).
    bool Write(const int16_t* data, long frames, plat::Event* stop);
    // Lets the queued sound play out (at most half a second), then stops the stream.
    void Drain(plat::Event* stop);

private:
    bool Pace(plat::Event* stop);

    std::string m_device;
    plat::Clock& m_clock;
    snd_pcm_t* m_pcm = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    bool m_failLogged = false;
    int64_t m_startMs = 0;  // clock time of the stream's first frame
    int64_t m_frames = 0;   // frames written since then
};

} // namespace alsa_sink

class CAlsaAlarmSink : public CAlarmSink
{
public:
    // device: an ALSA PCM name ("default", "null", "hw:0"...).
    explicit CAlsaAlarmSink(std::string device = "default", plat::Clock* clock = nullptr);
    ~CAlsaAlarmSink() override;

    bool Tone(int hz, int ms, plat::Event* stop) override;
    void Quiet(plat::Event* stop) override;
    bool StartLoop(const std::string& path) override;
    void StopLoop() override;

    bool IsLooping() const;
    // Frames the loop has handed to the device so far (tests, on the null device).
    int64_t LoopFrames() const;
    // Waits until the loop has handed over count frames (true) or has ended or the
    // time is up (false).
    bool WaitLoopFrames(int64_t count, int64_t timeoutMs);

    static constexpr int kToneRate = 48000;

private:
    class Loop;

    std::string m_device;
    plat::Clock& m_clock;
    alsa_sink::Stream m_siren;
    bool m_toneTried = false; // one open attempt per alarm
    double m_phase = 0;
    std::unique_ptr<Loop> m_loop;
};
