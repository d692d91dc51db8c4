// The digital facets: input pins that report levels to their pin links, output pins
// that the links switch. The device thread serves the request queues and reports what
// the hardware says through SetBit / UpdateOutput.
#pragma once

#include "core/base/KxQueue.h"

#include <mutex>
#include <vector>

class CDirectInput;
class CDirectOutput;

class CDeviceDI
{
public:
    struct DDIEVENT
    {
        int code = 0; // 0 read all inputs (the only code)
        int value = 0;
    };
    enum : int { DDIC_READ_ALL = 0 };
    using Queue = CKxQueueP<DDIEVENT, 100>;

    CDeviceDI();
    virtual ~CDeviceDI();
    CDeviceDI(const CDeviceDI&) = delete;
    CDeviceDI& operator=(const CDeviceDI&) = delete;

    // Replaces the pins by count fresh ones and queues a read of all inputs.
    int CreateInputs(int count);
    // 0 for a missing pin. A pin already reported hands its stored level to the new
    // listener at once, so a link attached after the first read still learns it.
    int Attach(CDirectInput* listener, int pin);
    // Takes the listener off every pin (a link that goes away before its facet).
    void Detach(CDirectInput* listener);
    // Device thread: the level read from the hardware. Reported on the first call and on
    // every change; missing pins (negative or beyond the count) are ignored.
    void SetBit(int pin, int level);
    // Device thread: the inputs cannot be read (the port is lost). Every link hears it,
    // and the next level of each pin is reported afresh.
    void ReportLost();
    int GetBit(int pin) const;
    void SetInvert(int pin, int invert);
    int GetInputCount() const;

    Queue& GetInputQueue() { return m_inputQueue; }

private:
    struct INPUT_INFO
    {
        int value = 0;
        int invert = 0;
        int unreported = 1;
        std::vector<CDirectInput*> listeners; // not owned
    };
    static int Reported(const INPUT_INFO& pin) { return pin.invert ? (pin.value ? 0 : 1) : pin.value; }

    Queue m_inputQueue;
    // Pins and listener lists: the builder attaches while a device thread may report.
    mutable std::mutex m_mutex;
    std::vector<INPUT_INFO> m_pins;
};

class CDeviceDO
{
public:
    struct DDOEVENT
    {
        int code = 0; // DDOC_*
        int value = 0;
        int pin = 0;
    };
    enum : int { DDOC_READ_ALL = 0, DDOC_SET_SWITCH = 1 };
    using Queue = CKxQueueP<DDOEVENT, 100>;

    CDeviceDO();
    virtual ~CDeviceDO();
    CDeviceDO(const CDeviceDO&) = delete;
    CDeviceDO& operator=(const CDeviceDO&) = delete;

    int CreateOutputs(int count);
    // 0 for a missing pin; a pin already reported hands its state to the new listener.
    int Attach(CDirectOutput* listener, int pin);
    void Detach(CDirectOutput* listener);
    // Queues a switch command; 0 when 100 commands are pending.
    virtual int SetSwitch(int value, int pin);
    int GetOutput(int pin) const;
    // Device thread: the output's real state, reported on the first call and on change.
    void UpdateOutput(int pin, int value);
    int GetOutputCount() const;

    Queue& GetOutputQueue() { return m_outputQueue; }

private:
    struct OUTPUT_INFO
    {
        int value = 0;
        int unreported = 1;
        std::vector<CDirectOutput*> listeners; // not owned
    };

    Queue m_outputQueue;
    mutable std::mutex m_mutex;
    std::vector<OUTPUT_INFO> m_pins;
};
