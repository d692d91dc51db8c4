// Philips G3 AutoDome driver: moves and iris go out without an answer; a position goes
// out, then is queried 500 ms later and sent once more when off. Pan is converted with
// one of two scales (128000 or 102400 counts a turn).
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"
#include "drivers/ptz/philips/PhilipsG3.h"

class CKxDevicePTZPG3AD : public CKxDevicePTZSteps
{
public:
    static constexpr int kQueryTimeoutMs = 2000;
    static constexpr int kQueryDelayMs = 500;

    CKxDevicePTZPG3AD() { m_nStep = 1; }

    // The 102400-count pan scale (setup type 10). 1.
    int SetPanScale102400();
    pg3ad::PanScale GetPanScale() const { return m_scale; }

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

protected:
    pg3ad::Motion m_motion;
    pg3ad::PanScale m_scale = pg3ad::PanScale::Counts128000;
};
