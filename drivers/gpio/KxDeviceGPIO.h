// Numbered digital inputs and outputs: pin tables, input change detection with a
// report window, and the one-slot command mailbox.
#pragma once

#include "drivers/base/KxDevice.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

class CKxDeviceGPIO : public CKxDevice
{
public:
    // An input change is announced while this much time (100 ns units) has not passed
    // since it was seen: 25 ms.
    static constexpr int64_t kReportWindow = 250000;

    CKxDeviceGPIO();
    ~CKxDeviceGPIO() override;

    // Notifications, implemented by the net device. Lists are {int count; count pairs
    // {int pin, int level}}.
    virtual int OnEvtSetOutput(int pin, int value) = 0;
    virtual int OnEvtGetOutput(int pin, int value) = 0;
    virtual int OnEvtGetOutputAll(const int32_t* list) = 0;
    virtual int OnEvtGetInput(int pin, int value) = 0;
    virtual int OnEvtGetInputAll(const int32_t* list) = 0;
    virtual int OnEvtInputChange(int pin, int value) = 0;
    // Input-change hook of UpdateInputState; pin is the input's number (group x 32 + bit).
    virtual void InputChanged(int pin, int level);

    int Create(int inputs, int outputs);
    void Destroy();

    int InitInputState(int group, DWORD levels);
    int UpdateInputState(int group, DWORD levels);
    int SetOutputState(int group, DWORD mask, DWORD levels);
    int GetInputState(int group, DWORD* levels) const;

    int CmdGetInput(int pin);
    int CmdGetInputAll();
    int CmdGetOutput(int pin);
    int CmdGetOutputAll();
    int CmdSetOutput(int pin, int value);

    int GetInputCount() const { return m_nInputs; }
    int GetOutputCount() const { return m_nOutputs; }
    // {count; pairs} as events 135 and 133 carry them.
    const int32_t* GetInputPins() const { return m_inputPins.data(); }
    const int32_t* GetOutputPins() const { return m_outputPins.data(); }
    int GetReportedLevel(int pin) const;

protected:
    struct INPUT_RECORD
    {
        int level = 0;         // last seen
        int reported = 0;      // last announced
        int64_t deadline = 0;  // 100 ns units on the monotonic clock; kNoDeadline: none
    };
    static constexpr int64_t kNoDeadline = INT64_MIN;

    // The monotonic clock in 100 ns units (durations never follow the wall clock).
    static int64_t Now100ns();
    // First step of a pass: serves the posted command. function names the log lines.
    void ServeCommand(const char* function);
    // The level CMD_GET_INPUT answers with: the reported one.
    virtual int QueriedInputLevel(int pin) const { return GetReportedLevel(pin); }
    // Puts output pin to value for CMD_SET_OUTPUT and records it in the output pin list.
    // False when it did not switch; the command has then been answered with an error.
    virtual bool SwitchOutput(int pin, int value);
    // Change detection for one group. direct: announce through OnEvtInputChange
    // instead of the InputChanged hook.
    int DetectChanges(int group, DWORD levels, bool direct, const char* function);
    void SetInputPinLevel(int pin, int level) { m_inputPins[1 + 2 * pin + 1] = level; }
    void SetOutputPinLevel(int pin, int level) { m_outputPins[1 + 2 * pin + 1] = level; }
    int GetOutputPinLevel(int pin) const { return m_outputPins[1 + 2 * pin + 1]; }

    int m_nInputs = 0;
    int m_nOutputs = 0;
    std::vector<DWORD> m_inputLevels;   // one word per group of 32 inputs
    std::vector<int32_t> m_inputPins;   // {count; pairs}
    std::vector<int32_t> m_outputPins;  // {count; pairs}
    std::vector<INPUT_RECORD> m_inputRecords;
    int m_nCmdInputPin = 0;
    int m_nCmdOutputPin = 0;
    int m_nCmdOutputValue = 0;
};
