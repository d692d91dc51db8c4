// Vicon S2000 driver: a select frame names the camera, then a command frame without an
// address; fixed-length replies; starts with an initialisation, reads a position move
// back and repeats it once when off.
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"
#include "drivers/ptz/vicon/ViconS2000.h"

class CKxDevicePTZVicon : public CKxDevicePTZSteps
{
public:
    static constexpr int kPauseMs = 100;

    // Construction starts the initialisation.
    CKxDevicePTZVicon()
    {
        m_nState = 13;
        m_nStep = 1;
    }

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // The initialisation has finished (the net device sends 143).
    virtual void OnEvtInitDone() = 0;

    int IsSelectPending() const { return m_nSelectPending; }

protected:
    int m_nSelectPending = 1;
    int m_nPause = 0;
    vicon::Motion m_motion;
};
