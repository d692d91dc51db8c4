// Pin links: a sensor's hold on one pin of a digital facet. The facet pushes level
// reports into the link's queue on the device thread; the sensor polls on the UI thread.
#pragma once

#include "devices/LatestQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CDeviceDI;
class CDeviceDO;

class CDirectInput
{
public:
    // Report codes: a level, or the pin cannot be heard (its line's port is lost).
    enum : uint8_t { CODE_LEVEL = 0, CODE_LOST = 1 };
    struct DIEVENT
    {
        uint8_t code = CODE_LEVEL;
        int value = 0; // inversion already applied
    };
    // Link states; the sensor states GetState answers are another numbering.
    enum : int { STATE_NONE = 0, STATE_ACTIVE = 2, STATE_INACTIVE = 3, STATE_LOST = 4 };
    enum : int { SENSOR_UNKNOWN = 0, SENSOR_NORMAL = 1, SENSOR_NOT_RESPONSE = 3, SENSOR_POSTALARM = 4, SENSOR_ALARM = 5 };
    using Queue = CLatestQueueP<DIEVENT, 100>;

    CDirectInput();
    ~CDirectInput();
    CDirectInput(const CDirectInput&) = delete;
    CDirectInput& operator=(const CDirectInput&) = delete;

    // 1 when the pin exists (the link keeps device and command), 0 otherwise.
    int Connect(CDeviceDI* device, int pin, int command);
    // Takes one report: 0 when none is queued, else 1.
    int Poll();
    // Takes reports up to the next level: 0 when none is queued, else 1 and the level.
    int PollValue(int* value);
    // Sensor state: active 5, inactive 4 when latched else 1, lost 3, no report 0.
    int GetState() const;
    void ResetLatch() { m_nLatch = 0; }

    int GetLinkState() const { return m_nState; }
    int GetLatch() const { return m_nLatch; }
    int GetCommand() const { return m_nCommand; }
    CDeviceDI* GetDevice() const { return m_pDevice.load(); }
    // Facet side; OnDeviceGone is the facet's destructor letting go of the link.
    void OnDeviceGone() { m_pDevice.store(nullptr); }
    int Push(const DIEVENT& ev) { return m_queue.Push(ev); }
    Queue& GetQueue() { return m_queue; }

private:
    void Take(const DIEVENT& ev);

    Queue m_queue;
    std::atomic<CDeviceDI*> m_pDevice{nullptr};
    int m_nCommand = -1;
    int m_nState = STATE_NONE; // UI thread only
    uint8_t m_nLatch = 0;
};

class CDirectOutput
{
public:
    struct DOEVENT
    {
        uint8_t code = 0; // 0 state report
        int value = 0;
    };
    using Queue = CLatestQueueP<DOEVENT, 100>;

    CDirectOutput();
    ~CDirectOutput();
    CDirectOutput(const CDirectOutput&) = delete;
    CDirectOutput& operator=(const CDirectOutput&) = delete;

    int Connect(CDeviceDO* device, int pin, int eventKey);
    // The facet's SetSwitch result; 0 and an error line without a device.
    int CmdOn(int value);
    // Takes one state report: 0 when none is queued.
    int PollValue(int* value);

    CDeviceDO* GetDevice() const { return m_pDevice.load(); }
    void OnDeviceGone() { m_pDevice.store(nullptr); }
    int GetPin() const { return m_nPin; }
    int GetEventKey() const { return m_nEventKey; }
    int Push(const DOEVENT& ev) { return m_queue.Push(ev); }
    Queue& GetQueue() { return m_queue; }

private:
    Queue m_queue;
    std::atomic<CDeviceDO*> m_pDevice{nullptr};
    int m_nPin = -1;
    int m_nEventKey = 0;
};

// A sensor's links; the set owns them. A link whose connect failed stays in the set.
class CDirectInputSet
{
public:
    int Add(CDeviceDI* device, int pin, int command);
    void ResetLatches();
    int GetCount() const { return static_cast<int>(m_links.size()); }
    CDirectInput* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CDirectInput>> m_links;
};

class CDirectOutputSet
{
public:
    int Add(CDeviceDO* device, int pin, int eventKey);
    int GetCount() const { return static_cast<int>(m_links.size()); }
    CDirectOutput* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CDirectOutput>> m_links;
};
