// American Dynamics driver: absolute position frames that carry pan, tilt, zoom and iris
// together, a position query, and axis moves; a position move is read back and sent
// once more when the camera is off by 2 or more.
#pragma once

#include "drivers/ptz/base/KxDevicePTZ.h"

class CKxDevicePTZAmericanDynamics : public CKxDevicePTZ
{
public:
    CKxDevicePTZAmericanDynamics() = default;

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    int GetState() const { return m_nState; }
    int GetStep() const { return m_nStep; }
    int GetNoReplyCount() const { return m_nNoReply; }

protected:
    void Done() { m_nState = 0; Finish(); }

    int m_nState = 0;
    int m_nStep = 1;
    int m_nNoReply = 0;
    int m_nRetry = 0;
    int m_nReadPan = 0, m_nReadTilt = 0, m_nReadZoom = 0;
    // Wire values and iris byte of the last position answer; the first position frame
    // before any answer sends zeros.
    WORD m_rawPan = 0, m_rawTilt = 0, m_rawZoom = 0;
    BYTE m_iris = 0;
};
