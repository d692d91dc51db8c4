// Dunmere camera driver: a PTZ camera with a Doppler radar on the multi-drop bus. Its
// payloads travel in multi-drop frames; an idle driver with the radar on polls the
// alarm at every turn of the bus.
#pragma once

#include "drivers/doppler/KxDeviceDopler.h"

class CKxDevicePTZDunmere : public CKxDeviceDopler
{
public:
    static constexpr int kMissLimit = 20;
    static constexpr int kPositionRetries = 10;
    static constexpr int kPositionTolerance = 3;

    CKxDevicePTZDunmere() = default;
    ~CKxDevicePTZDunmere() override = default;

    // The camera stopped answering (event 149), once per silence.
    virtual void OnEvtInit() = 0;

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    int GetState() const { return m_nState; }
    int IsAlarmPolling() const { return m_nAlarmPolling; }
    int GetNoReplyCount() const { return m_nNoReply; }
    int GetRetryCount() const { return m_nRetry; }
    int GetSectorIndex() const { return m_nSectorIndex; }
    // The payload the current state sends (for the tests); its length, 0 when idle.
    int BuildPayload(BYTE* out) const;

private:
    void TakeNextCommand();
    void FinishCommand();
    // 1 when the reply advanced the state machine; 0 when it was not usable.
    int Advance(const BYTE* p, int length);
    void LogPosition(const char* text, const BYTE* p);

    int m_nState = 0;
    int m_nAlarmPolling = 0;
    int m_nPositionStep = 1;
    int m_nNoReply = 0;
    int m_nRetry = 0;
    int m_nReadPan = 0, m_nReadTilt = 0, m_nReadZoom = 0;
    int m_nSectorIndex = -1;
    int m_nSilentReported = 0;
    int m_nLastWasAlarmPoll = 0;
};
