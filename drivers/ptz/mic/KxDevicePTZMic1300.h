// MIC1-300 driver: ASCII frames, a wiper, an iris sequence with raw camera-module
// commands, a bus address change, and the line-speed set-up sequence (1200 and 9600
// baud) that is also the recovery when the camera stops answering.
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"
#include "drivers/ptz/mic/Mic1300.h"

class CKxDevicePTZMic1300 : public CKxDevicePTZSteps
{
public:
    // A recovery set-up that runs this many missed replies gives up and idles.
    static constexpr int kSetupMissLimit = 40;
    static constexpr int kPauseMs = 50;

    CKxDevicePTZMic1300() { m_nStep = 2; }

    // Posts 13; 0 when busy or for address 0 (the broadcast address).
    int CmdSetAddress(BYTE newAddress);
    // Posts 14, the line-speed set-up sequence.
    int CmdSetup();

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // Notifications of this make (the net device sends 142 and 143, and sets the line rate).
    virtual void OnEvtSetAddress(BYTE newAddress) = 0;
    virtual void OnEvtSetupDone() = 0;
    virtual void OnEvtLineSpeed(int slow) = 0;

    const mic1300::Motion& GetMotion() const { return m_motion; }

protected:
    // After the miss limit ended a command (nothing taken, no misses left): the set-up
    // sequence, which the driver runs on its own.
    void StartRecovery();
    // The address the next frame goes to (the new one while its change is confirmed).
    BYTE FrameAddress() const;

    BYTE m_setupData = 0;
    mic1300::Motion m_motion;
    BYTE m_newAddress = 0;
    int m_nPause = 1;
    int m_nSetupMisses = 0; // misses of the running set-up sequence
};
