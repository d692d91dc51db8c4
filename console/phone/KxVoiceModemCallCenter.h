// The alarm calls of one voice modem: a priority queue of dial-out commands served on
// the call centre's own thread (dial, welcome until a key, message, hang up, redial).
#pragma once

#include "console/phone/KxModem.h"
#include "console/phone/KxPhoneCommand.h"
#include "core/base/KxArray.h"
#include "core/base/KxSync.h"
#include "core/base/KxThread.h"

#include <atomic>
#include <string>
#include <vector>

class CKxVoiceModemCallCenter : public CKxThread, public CKxVoiceModem
{
public:
    enum : int { STATE_IDLE = 0, STATE_CALLING = 1, STATE_REDIAL = 2, STATE_MESSAGE = 3, STATE_HANGUP = 4 };
    // Events in the order a wait prefers them, after the thread's stop event.
    enum : int { EV_COMMAND, EV_CONNECT, EV_DIGIT, EV_DONE, EV_DISCONNECT, EV_BUSY, EV_CANCEL, EV_COUNT };
    static constexpr int64_t kMessageLimitMs = 60000;
    // After a dial that failed, before the call goes on.
    static constexpr int64_t kFailedDialWaitMs = 5;

    CKxVoiceModemCallCenter();
    ~CKxVoiceModemCallCenter() override;

    // startThread false: the owner drives Pass itself (tests).
    BOOL Create(DWORD lineDevice, bool startThread = true);
    void Destroy();
    BOOL Call(const PHONE_COMMAND* command);
    BOOL CancelAll();

    DWORD GetLineDevice() const { return m_lineDevice; }
    int GetState() const { return m_state.load(); }
    // The numbers queued, in service order.
    std::vector<std::string> QueuedNumbers() const;
    PHONE_COMMAND CurrentCommand() const;
    // Milliseconds to the running time-out on the clock, plat::kInfinite when none.
    int64_t TimeLeft() const;

    // One pass of the loop: waits up to maxWaitMs (negative: for the running time-out)
    // for an event and handles it, or handles the time-out once it is due. False when
    // the stop event ended the wait or the wait failed.
    bool Pass(int64_t maxWaitMs);

protected:
    unsigned ThreadProc() override;

    void OnModemProceeding() override;
    void OnModemConnect() override;
    void OnModemDisconnect() override;
    void OnModemBusy() override;
    void OnModemDigit(int digit) override;
    void OnWaveDone(BOOL reset) override;
    void OnSpeechEndInputStream() override;
    plat::Event* ExtraStopEvent() const override { return GetStopEvent(); }

private:
    int64_t Handle(int event, int64_t left);
    int64_t OnWaitTimeout();
    int64_t OnCommand(int64_t left);
    // Plays the welcome or the message: 1 started, 0 failed, -1 nothing to play.
    int PlayPart(bool message);
    bool DialCurrent();

    CKxEvent m_events[EV_COUNT];
    PHONE_COMMAND m_current;
    std::atomic<int> m_state{STATE_IDLE};
    DWORD m_lineDevice = 0;
    CKxArrayP<PHONE_COMMAND> m_queue;
    std::atomic<int64_t> m_deadline{-1}; // on the clock; -1 none
    mutable CKxCriticalSection m_currentLock;
};
