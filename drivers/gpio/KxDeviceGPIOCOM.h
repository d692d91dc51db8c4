// GPIO on the modem lines of a serial port: inputs DSR, CTS, DCD and RING, outputs
// RTS and DTR.
#pragma once

#include "drivers/gpio/KxDeviceGPIO.h"
#include "platform/ModemLines.h"
#include "platform/SerialPort.h"

class CKxDeviceGPIOCOM : public CKxDeviceGPIO
{
public:
    static constexpr int kInputs = 4;  // 0 DSR, 1 CTS, 2 DCD, 3 RING
    static constexpr int kOutputs = 2; // 0 RTS, 1 DTR

    CKxDeviceGPIOCOM();
    ~CKxDeviceGPIOCOM() override;

    // port: "COMn" or a device path; the two further arguments are not used.
    int Open(const char* port, int unused1 = 0, int unused2 = 0);
    void Close();
    int IsOpen() const { return m_port.IsOpen() ? 1 : 0; }

    // One pass: serves the posted command, then samples the modem lines.
    virtual int ReadWriteProc();

    // Test seam: the modem lines to use instead of the port's own (not owned); set
    // before Open.
    void SetModemLines(plat::ModemLines* lines) { m_pLinesOverride = lines; }
    DWORD GetModemStatus() const { return m_dwModemStatus; }
    int GetOutputLevel(int pin) const { return (pin >= 0 && pin < kOutputs) ? m_nOutputLevels[pin] : 0; }

    // Modem status bits in pin order.
    static constexpr unsigned kInputMask[kInputs] = {plat::kLineDSR, plat::kLineCTS, plat::kLineDCD,
                                                     plat::kLineRI};
    static constexpr unsigned kInputLines = plat::kLineDSR | plat::kLineCTS | plat::kLineDCD | plat::kLineRI;

protected:
    // Switches RTS or DTR only when the level changes.
    bool SwitchOutput(int pin, int value) override;

private:
    plat::ModemLines* Lines();
    bool SetLine(int pin, int level);
    // The status word as a group word: bit n = input n.
    static DWORD ToLevels(unsigned status);
    // The lines as read now become the known state, without events.
    void TakeKnownState(unsigned status);

    enum class Status
    {
        Good,    // the last read worked
        Failing, // a failed read was logged
        Unknown, // no read has worked since the port opened
    };

    plat::SerialPort m_port;
    plat::TtyModemLines m_ttyLines;
    plat::ModemLines* m_pLinesOverride = nullptr;
    DWORD m_dwModemStatus = 0;
    int m_nOutputLevels[kOutputs] = {1, 1}; // both lines start raised
    Status m_status = Status::Good;
};
