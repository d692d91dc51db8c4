// JVC TK-S576 driver: pan, tilt and zoom set one at a time with 150 ms pauses and read
// back the same way; focus set, read and moved; no iris. A camera that stops answering
// is initialised again.
#pragma once

#include "drivers/ptz/base/KxDevicePTZ.h"

class CKxDevicePTZTKS576 : public CKxDevicePTZ
{
public:
    static constexpr int kPauseMs = 150;
    static constexpr int kDataTimeoutMs = 1000;

    CKxDevicePTZTKS576() = default;

    // Posts 13, the initialisation.
    int CmdInit();

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // The initialisation has finished (the net device sends 143).
    virtual void OnEvtInitDone() = 0;

    int GetState() const { return m_nState; }
    int GetStep() const { return m_nStep; }
    int GetShortReply() const { return m_nShortReply; }
    int GetNoReplyCount() const { return m_nNoReply; }

protected:
    void Done();
    int PauseStep(int* delay);

    int m_nState = 0;
    int m_nStep = 7;
    int m_nNoReply = 0;
    int m_nShortReply = 1;
    int m_nTaken = 0; // the state came from the mailbox (not the driver's own recovery)
};
