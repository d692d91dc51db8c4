// JVC TK-S576 driver: pan, tilt and zoom set one at a time with 150 ms pauses and read
// back the same way; focus set, read and moved; no iris. A camera that stops answering
// is initialised again.
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"

class CKxDevicePTZTKS576 : public CKxDevicePTZSteps
{
public:
    static constexpr int kPauseMs = 150;
    static constexpr int kDataTimeoutMs = 1000;

    CKxDevicePTZTKS576() { m_nStep = 7; }

    // Posts 13, the initialisation.
    int CmdInit();

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // The initialisation has finished (the net device sends 143).
    virtual void OnEvtInitDone() = 0;

    int GetShortReply() const { return m_nShortReply; }

protected:
    int PauseStep(int* delay);

    int m_nShortReply = 1;
};
