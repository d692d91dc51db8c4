// American Dynamics driver: absolute position frames that carry pan, tilt, zoom and iris
// together, a position query, and axis moves; a position move is read back and sent
// once more when the camera is off by 2 or more.
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"

class CKxDevicePTZAmericanDynamics : public CKxDevicePTZSteps
{
public:
    CKxDevicePTZAmericanDynamics() { m_nStep = 1; }

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

protected:
    // Wire values and iris byte of the last position answer; the first position frame
    // before any answer sends zeros.
    WORD m_rawPan = 0, m_rawTilt = 0, m_rawZoom = 0;
    BYTE m_iris = 0;
};
