// One outgoing voice call on a line device, its progress reported through callbacks;
// the voice modem adds playing a wave file or speaking a text into the call.
#pragma once

#include "console/phone/KxLineApi.h"
#include "console/phone/KxSpeechPlayer.h"
#include "console/phone/KxWaveFile.h"
#include "console/phone/KxWavePlayer.h"
#include "core/base/KxSync.h"
#include "core/base/KxThread.h"

#include <atomic>
#include <memory>

class CKxModem
{
public:
    // Call states.
    enum : int { STATE_PENDING = 0, STATE_UP = 1, STATE_DROPPING = 2, STATE_IDLE = 3 };
    // A waiting hang-up gives up after this long and closes the call all the same.
    static constexpr int64_t kDropLimitMs = 10000;
    static constexpr int64_t kDropStepMs = 1000;

    CKxModem();
    virtual ~CKxModem();
    CKxModem(const CKxModem&) = delete;
    CKxModem& operator=(const CKxModem&) = delete;

    BOOL Create();
    void Destroy();
    virtual BOOL Dial(DWORD device, const char* number);
    virtual BOOL Hangup();
    BOOL Drop(BOOL immediate);
    void OnReply(DWORD requestId, LONG result);
    // The call's audio path of the class ("wave/out"); only with the call up.
    BOOL GetDeviceID(KxAudioSinkPtr* sink, const char* deviceClass);
    void MonitorDigits(BOOL on);
    BOOL GetDeviceName(DWORD device, char* buffer, UINT size);

    DWORD GetDeviceCount() const { return m_devices; }
    int GetCallState() const { return m_callState.load(); }
    // Reads and dispatches every queued message (the message thread's work).
    void DispatchMessages();

protected:
    virtual void OnModemDialTone();
    virtual void OnModemDialing();
    virtual void OnModemProceeding();
    virtual void OnModemConnect();
    virtual void OnModemDisconnect();
    virtual void OnModemBusy();
    virtual void OnModemIdle();
    virtual void OnModemDigit(int digit);
    // One step of the waiting hang-up: waits for the stop or the reply event; 0 stop,
    // 1 reply, plat::kWaitTimeout or plat::kWaitFailed. Tests replace the wait.
    virtual int WaitDropStep(int64_t ms);
    // A further event that ends a waiting hang-up like the stop event (the owner
    // thread's own stop event); null for none.
    virtual plat::Event* ExtraStopEvent() const { return nullptr; }

private:
    class CKxModemThread : public CKxThread
    {
    public:
        explicit CKxModemThread(CKxModem* m) : m_modem(m) {}

    protected:
        unsigned ThreadProc() override;

    private:
        CKxModem* m_modem;
    };
    bool DropStep();
    void CloseCall();

    CKxModemThread m_thread{this};
    std::unique_ptr<CKxLineApp> m_app;
    HLINE m_hLine = 0;
    HCALL m_hCall = 0;
    DWORD m_devices = 0;
    std::atomic<int> m_callState{STATE_IDLE};
    LONG m_makeCallId = -1;
    LONG m_dropId = -1;
    CKxCriticalSection m_lock;
    CKxEvent m_reply;
    CKxEvent m_stop;
};

class CKxVoiceModem : public CKxModem, public CKxWavePlayer, public CKxSpeechPlayer
{
public:
    CKxVoiceModem() = default;
    ~CKxVoiceModem() override;

    using CKxModem::Create;

    BOOL Hangup() override;
    BOOL Play(const char* waveFile);
    BOOL Speak(const char* text);

private:
    CKxWaveFile m_WaveFile;
};
