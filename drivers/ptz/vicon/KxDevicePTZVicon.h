// Vicon S2000 driver: a select frame names the camera, then a command frame without an
// address; fixed-length replies; starts with an initialisation, reads a position move
// back and repeats it once when off.
#pragma once

#include "drivers/ptz/base/KxDevicePTZ.h"
#include "drivers/ptz/vicon/ViconS2000.h"

class CKxDevicePTZVicon : public CKxDevicePTZ
{
public:
    static constexpr int kPauseMs = 100;

    CKxDevicePTZVicon() = default;

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // The initialisation has finished (the net device sends 143).
    virtual void OnEvtInitDone() = 0;

    int GetState() const { return m_nState; }
    int GetStep() const { return m_nStep; }
    int IsSelectPending() const { return m_nSelectPending; }

protected:
    void Done();

    int m_nState = 13; // construction starts the initialisation
    int m_nStep = 1;
    int m_nNoReply = 0;
    int m_nRetry = 0;
    int m_nSelectPending = 1;
    int m_nPause = 0;
    int m_nReadPan = 0, m_nReadTilt = 0, m_nReadZoom = 0;
    vicon::Motion m_motion;
    int m_nTaken = 0; // the state came from the mailbox (not construction or recovery)
};
