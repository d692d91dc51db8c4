// The 16-input, 16-relay GPIO driver of the PCI-1762 board.
#pragma once

#include "drivers/gpio/KxDeviceGPIO.h"
#include "drivers/pci1762/KxAdvantechPCI1762.h"

class CKxDeviceGPIOPCI1762 : public CKxDeviceGPIO
{
public:
    static constexpr int kPins = 16;
    // Pause after a failed event wait, so a broken board never spins the worker.
    static constexpr int kFailPauseMs = 1;

    CKxDeviceGPIOPCI1762();
    ~CKxDeviceGPIOPCI1762() override;

    // Opens the board, reads the inputs, switches every relay off and reads them back.
    int Create(int deviceNumber);

    // Changed inputs are announced at once.
    void InputChanged(int pin, int level) override;

    // One pass: serves the posted command, then waits up to wait ms for a board event.
    virtual int ReadWriteProc(int wait);

    CKxAdvantechPCI1762& GetBoard() { return m_Board; }

protected:
    // CMD_GET_INPUT answers with the input's bit of the last seen levels.
    int QueriedInputLevel(int pin) const override;
    // The relay is written every time, and recorded only when it switched.
    bool SwitchOutput(int pin, int value) override;

private:
    CKxAdvantechPCI1762 m_Board;
    int m_nWaitFailing = 0; // a failed event wait was logged
};
