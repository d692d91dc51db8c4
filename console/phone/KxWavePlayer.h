// Plays one converted wave buffer into a sink on its own thread and reports the end.
#pragma once

#include "console/phone/KxAudioSink.h"
#include "core/base/KxSync.h"
#include "core/base/KxThread.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CKxWaveFile;

class CKxWavePlayer
{
public:
    CKxWavePlayer();
    virtual ~CKxWavePlayer();
    CKxWavePlayer(const CKxWavePlayer&) = delete;
    CKxWavePlayer& operator=(const CKxWavePlayer&) = delete;

    // Starts playing a file that ConvertToPCM has converted; false when nothing started.
    BOOL PlayWave(const CKxWaveFile* wave, KxAudioSinkPtr sink);
    // Stops a playing (which then reports OnWaveDone(TRUE)) and waits for its thread.
    BOOL ResetWave();
    bool IsPlaying() const { return m_playing.load(); }

protected:
    // On the playback thread; they must only signal.
    virtual void OnWaveOpen();
    virtual void OnWaveClose();
    virtual void OnWaveDone(BOOL reset);

private:
    class CKxWaveThread : public CKxThread
    {
    public:
        explicit CKxWaveThread(CKxWavePlayer* p) : m_player(p) {}

    protected:
        unsigned ThreadProc() override;

    private:
        CKxWavePlayer* m_player;
    };
    void Run(plat::Event* stop);

    CKxWaveThread m_thread{this};
    std::atomic<bool> m_reset{false};
    std::atomic<bool> m_playing{false};
    std::vector<int16_t> m_samples;
    KxAudioSinkPtr m_sink;
    CKxCriticalSection m_lock;
};
