/*
 * Plays converted samples into an audio sink on a separate thread. PlayWave ends an earlier
 * playing, takes the sink and a copy of the samples, and starts the thread, whose Run writes them
 * piece by piece and then reports OnWaveDone. Run reads m_samples and m_sink without a lock, so
 * they may be replaced only after ResetWave has stopped the thread.
 */
#include "console/phone/KxWavePlayer.h"

#include "console/phone/KxWaveFile.h"
#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <algorithm>

KX_BUILD_STAMP();

CKxWavePlayer::CKxWavePlayer() = default;

// The overrides of a derived class are gone by now, so one that needs the final OnWaveDone must
// call ResetWave in its own destructor.
CKxWavePlayer::~CKxWavePlayer() { ResetWave(); }

BOOL CKxWavePlayer::PlayWave(const CKxWaveFile* wave, KxAudioSinkPtr sink)
{
    CKxLock lock(m_lock);
    CKxLogger::Log(8, KX_INFO, this, "CKxWavePlayer::PlayWave", "start");
    try {
        // Takes m_lock a second time on this thread, so the lock has to be recursive.
        ResetWave();
        if (!wave || wave->Samples().empty() || !sink) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxWavePlayer::PlayWave", "No converted wave or no audio device");
            return FALSE;
        }
        // The samples are written as they are; at another rate they would sound at the wrong speed
        // and pitch.
        if (sink->Rate() != 8000) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxWavePlayer::PlayWave", "Audio device runs at %d Hz, not 8000",
                           sink->Rate());
            return FALSE;
        }
        // A copy, so the caller may change or free the wave while it plays.
        m_samples = wave->Samples();
        m_sink = std::move(sink);
        // Set before the start: a very short sound could otherwise end first, and the flag would
        // then stay true.
        m_playing.store(true);
        if (!m_thread.Start()) {
            m_playing.store(false);
            CKxLogger::Log(0, KX_ERROR, this, "CKxWavePlayer::PlayWave", "CKxThread::Start failed");
            return FALSE;
        }
        CKxLogger::Log(4, KX_INFO, this, "CKxWavePlayer::PlayWave", "waveOutOpen succedded");
    } catch (...) {
        // The caller waits for a "done" that would never come: report the failure.
        CKxLogger::Log(0, KX_ERROR, this, "CKxWavePlayer::PlayWave", "C++ exception");
        return FALSE;
    }
    CKxLogger::Log(8, KX_INFO, this, "CKxWavePlayer::PlayWave", "end");
    return TRUE;
}

BOOL CKxWavePlayer::ResetWave()
{
    CKxLock lock(m_lock);
    CKxLogger::Log(8, KX_INFO, this, "CKxWavePlayer::ResetWave", "begin");
    if (!m_thread.IsStopped()) {
        // Set before the sink is dropped and the thread stopped, as Run reads it once its writing
        // ends. It is cleared only after the stop, ready for the next playing.
        m_reset.store(true);
        if (m_sink)
            m_sink->Drop();
        if (!m_thread.Stop(1))
            CKxLogger::Log(0, KX_ERROR, this, "CKxWavePlayer::ResetWave", "waveOutReset failed with <%s>",
                           "playback thread still running");
        m_reset.store(false);
    }
    CKxLogger::Log(8, KX_INFO, this, "CKxWavePlayer::ResetWave", "end");
    return TRUE;
}

unsigned CKxWavePlayer::CKxWaveThread::ThreadProc()
{
    m_player->Run(GetStopEvent());
    return 0;
}

void CKxWavePlayer::Run(plat::Event* stop)
{
    try {
        OnWaveOpen();
        const size_t piece = 800; // 100 ms
        bool ok = true;
        // The last piece is whatever remains: 2000 samples go out as 800, 800 and 400. A failed
        // write ends the loop and skips the drain.
        for (size_t at = 0; ok && at < m_samples.size(); at += piece)
            ok = m_sink->Write(m_samples.data() + at, std::min(piece, m_samples.size() - at), stop);
        if (ok)
            ok = m_sink->Drain(stop);
        // Cleared before the report, so whoever OnWaveDone wakes already sees IsPlaying as false.
        m_playing.store(false);
        // A playing cut short by ResetWave reports the reset; a failed device reports done,
        // so that nobody waits for it.
        OnWaveDone(m_reset.load() ? TRUE : FALSE);
        OnWaveClose();
    } catch (...) {
        m_playing.store(false);
        KxLogException(0, KX_ERROR, this, "CKxWavePlayer::WaveOutProc");
    }
}

void CKxWavePlayer::OnWaveOpen() { CKxLogger::Log(4, KX_INFO, this, "CKxWavePlayer::OnWaveOpen", "%s", ""); }
void CKxWavePlayer::OnWaveClose() { CKxLogger::Log(4, KX_INFO, this, "CKxWavePlayer::OnWaveClose", "%s", ""); }
void CKxWavePlayer::OnWaveDone(BOOL reset)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxWavePlayer::OnWaveDone", "%s", reset ? "RESET" : "DONE");
}
