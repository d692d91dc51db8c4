// Pelco-D camera driver: the state machine that turns the PTZ vocabulary into Pelco-D
// frames, with the absolute-position extension. Settings come from PELCO.INI in the
// site folder.
#pragma once

#include "drivers/ptz/base/KxDevicePTZ.h"
#include "drivers/ptz/pelco/PelcoD.h"
#include "drivers/ptz/pelco/PelcoIni.h"

#include <string>

class CKxDevicePTZPelco : public CKxDevicePTZ
{
public:
    enum : int { kStateIdle = 0, kStateInit = 13 };

    // Reads the settings file (the site folder's "PELCO.INI" unless told otherwise).
    explicit CKxDevicePTZPelco(const std::string& iniPath = kPelcoIniName);
    ~CKxDevicePTZPelco() override = default;

    // Initialisation finished (event 143).
    virtual void OnEvtInitDone() = 0;

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    const PelcoSettings& GetSettings() const { return m_settings; }
    int GetState() const { return m_nState; }
    int GetStep() const { return m_nStep; }
    int GetNoReplyCount() const { return m_nNoReply; }
    const pelco::Motion& GetMotion() const { return m_motion; }
    // The frame the current state and step send (for the tests and the simulator).
    pelco::Frame BuildCurrentFrame() const;

private:
    void TakeNextCommand();
    void FinishCommand();
    void EndInit();
    void Advance(const BYTE* reply, int length);

    PelcoSettings m_settings;
    int m_nState = kStateInit;
    int m_nStep = 0;
    int m_nNoReply = 0;
    int m_nInitTaken = 0; // the sequence runs for a posted command 13, not only from construction
    pelco::Motion m_motion;
};
