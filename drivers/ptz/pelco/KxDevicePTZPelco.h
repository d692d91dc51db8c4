// Pelco-D camera driver: the state machine that turns the PTZ vocabulary into Pelco-D
// frames, with the absolute-position extension. Settings come from PELCO.INI in the
// site folder.
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"
#include "drivers/ptz/pelco/PelcoD.h"
#include "drivers/ptz/pelco/PelcoIni.h"

#include <string>

class CKxDevicePTZPelco : public CKxDevicePTZSteps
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
    const pelco::Motion& GetMotion() const { return m_motion; }
    // The frame the current state and step send (for the tests and the simulator).
    pelco::Frame BuildCurrentFrame() const;

private:
    // Starts the next posted command: 0 when none or refused (*delay set).
    int StartNextCommand(int* delay);
    void Advance(const BYTE* reply, int length);

    PelcoSettings m_settings;
    pelco::Motion m_motion;
};
