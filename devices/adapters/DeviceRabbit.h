// A Rabbit controller: a multi-drop board with 16 inputs, 12 relays, a PTZ head and two
// 2-to-1 video switches, offered through their facets, and the two frame operations
// between those facets and the board's 7-bit frames (byte 0 is 0x80, the only byte
// with bit 7 set). No line of this system polls the board yet: the facets collect
// their requests until one calls BuildRequest and ParseReply.
#pragma once

#include "devices/Device.h"
#include "devices/DeviceIO.h"
#include "devices/DevicePTZ.h"
#include "devices/DeviceVM.h"
#include "platform/WinTypes.h"

#include <mutex>

class CDeviceRabbit : public CDeviceMD, public CDeviceDI, public CDeviceDO, public CDevicePTZ
{
public:
    static constexpr int kInputs = 16;
    static constexpr int kOutputs = 12;
    static constexpr int kSwitches = 2;
    static constexpr int kMaxFrame = 8; // the longest request: the camera position

    CDeviceRabbit();
    ~CDeviceRabbit() override;

    // Drains the facets' queues into the pending requests, then builds the first one in
    // priority order into frame (kMaxFrame bytes); kind 1. Returns 1.
    virtual int BuildRequest(BYTE* frame, int* length, int* kind);
    // One reply of length bytes: 1 when it is a reply of the board and was taken, 0 for
    // a frame marked not valid, too short for its code, or not a board frame at all.
    virtual int ParseReply(const BYTE* frame, int length, int valid = 1);

    CDeviceVM& GetSwitch(int index) { return m_switches[index & 1]; }

private:
    void DrainFacets(); // under m_mutex
    int BuildNext(BYTE* f); // under m_mutex
    void ReportInputs(int word);
    void ReportOutputs(int word);

    std::mutex m_mutex;
    CDeviceVM m_switches[kSwitches];
    int m_nInputWord = 0;
    int m_nOutputWord = 0;
    int m_nInputsKnown = 0;  // the board's first input reply reports every input
    int m_nSwitchInput[kSwitches] = {-1, -1};
    double m_dPan = 0, m_dTilt = 0, m_dZoom = 0; // degrees, degrees, fraction
    struct MOVE
    {
        int pending = 0;
        int direction = 0;
        double speed = 0; // fraction
    } m_moves[3];         // pan, tilt, zoom
    int m_nPositionPending = 0;
    // Pending requests.
    int m_bSetSwitches = 0, m_bReadSwitches = 0, m_bSetPosition = 0, m_bReadPosition = 0;
    int m_bReadOutputs = 0, m_bSetOutputs = 0, m_bReadInputs = 0;
};
