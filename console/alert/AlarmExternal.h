// The external alarm device (a light, a horn, a relay) on the RTS and DTR lines of a
// serial port: a line is active while an alarm stands and inactive after Clear. Each
// line can be used or not and inverted for normally-closed wiring.
// Closing the port drops both lines (HUPCL), so normally-closed wiring then reads as an
// alarm: the output fails safe.
#pragma once

#include "core/net/KxNetObject.h"
#include "drivers/gpio/KxNetDeviceGPIOCOM.h"
#include "platform/ModemLines.h"
#include "platform/WinTypes.h"
#include "site/settings/Settings.h"

#include <functional>
#include <string>

class CEventQueue;

// What the output uses of the option record.
struct ALARM_OUTPUT
{
    BOOL enabled = FALSE;
    std::string port; // "COMn"
    BOOL rts = FALSE;
    BOOL rtsInverted = FALSE;
    BOOL dtr = FALSE;
    BOOL dtrInverted = FALSE;

    static ALARM_OUTPUT From(const SETTINGS_DATA& data);
};

class CAlarmExternal
{
public:
    static constexpr int kChannelRTS = 0;
    static constexpr int kChannelDTR = 1;

    CAlarmExternal();
    ~CAlarmExternal();
    CAlarmExternal(const CAlarmExternal&) = delete;
    CAlarmExternal& operator=(const CAlarmExternal&) = delete;

    // Start-up: Reconfigure.
    int Init(const SETTINGS_DATA* settings);
    int Init(const ALARM_OUTPUT& settings);
    // Stops with the old settings, opens the port of the new ones (when enabled) and
    // sets the lines to the state that stands. 1, or 0 when the enabled output's port
    // could not be opened (reported; the next Reconfigure tries again).
    int Reconfigure(const SETTINGS_DATA* settings);
    int Reconfigure(const ALARM_OUTPUT& settings);
    // 1, or 0 when the enabled output has no open port.
    int Set(BOOL alarm);
    // Set(FALSE), then the device's thread joined and its port closed.
    void Stop();

    BOOL GetState() const { return m_state; }
    // The device is open (only while enabled).
    bool IsOpen() const { return m_device.IsOpen() != 0; }
    const ALARM_OUTPUT& GetSettings() const { return m_settings; }

    // Failures to open also become red kind-1 rows of this queue (the event list).
    void SetEventQueue(CEventQueue* queue) { m_events = queue; }
    // Test seam: the modem lines to use for a device path instead of the port's own.
    void SetModemLinesForTest(std::function<plat::ModemLines*(const std::string& path)> lines)
    {
        m_linesForTest = std::move(lines);
    }
    // The node the device's replies arrive at.
    CKxNetObject& GetNode() { return m_node; }

    // A name the output may open: "COMn" (n 1 to 256), any case.
    static bool IsComName(const std::string& name);

private:
    bool Open();
    void Report(const char* why);
    // Takes the device's replies off the node, logging refused commands; waits up to
    // waitMs for the last of `expected` replies (0: only what is there).
    void DrainReplies(int expected, int waitMs);
    // Queues the line change; returns the number of requests queued (0 or 1).
    int SendLevel(int channel, bool active, BOOL inverted);

    CKxNetObject m_node;           // first in, last out: the device leaves it on destruction
    CKxNetDeviceGPIOCOM m_device;
    ALARM_OUTPUT m_settings;
    BOOL m_state = FALSE;
    CEventQueue* m_events = nullptr;
    std::function<plat::ModemLines*(const std::string&)> m_linesForTest;
};
