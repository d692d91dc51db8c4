/*
 * Joins the generic GPIO device to the board wrapper, so that recorded pin states follow the
 * hardware. Create brings both up and aligns them: inputs are read into the base class, relays are
 * switched off and their read-back is recorded. After that, repeated ReadWriteProc calls serve
 * commands, wait for an input event and pass fresh levels to UpdateInputState. Relay writes reach
 * the board before the base class records them.
 */
#include "drivers/pci1762/KxDeviceGPIOPCI1762.h"

#include "core/base/KxLogger.h"
#include "drivers/gpio/KxNetMessageGPIO.h"

#include <chrono>
#include <thread>

KX_BUILD_STAMP();

CKxDeviceGPIOPCI1762::CKxDeviceGPIOPCI1762() = default;
CKxDeviceGPIOPCI1762::~CKxDeviceGPIOPCI1762() = default;

void CKxDeviceGPIOPCI1762::InputChanged(int pin, int level)
{
    OnEvtInputChange(pin, level);
}

int CKxDeviceGPIOPCI1762::Create(int deviceNumber)
{
    static const char* const fn = "CKxDeviceGPIOPCI1762::Create";
    if (!CKxDeviceGPIO::Create(kPins, kPins))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "CKxDeviceGPIO::Create failed");
        return 0;
    }
    // A failure here needs no clean-up, since the board's Create closes what it opened.
    if (!m_Board.Create(deviceNumber))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "CKxAdvantechPCI1762::Create failed");
        return 0;
    }
    // Past this point a failure closes the board again: a driver that reports failure
    // keeps no board open (nor its events enabled) behind it.
    const char* fail = nullptr;
    // The chain stops at the first failing step, and fail names it. Input events are already
    // enabled at this point, so a change after the levels are read is still noticed by a later
    // wait. The outputs are recorded from the read-back, not from the zero that was written.
    int levels = 0;
    int outputs = 0;
    if (!m_Board.GetDirectInputAll(0xFFFF, &levels))
        fail = "CKxAdvantechPCI1762::GetDirectInputAll failed";
    else if (!InitInputState(0, static_cast<DWORD>(levels)))
        fail = "CKxDeviceGPIO::InitInputState failed";
    else if (!m_Board.SetDirectOutputAll(0xFFFF, 0))
        fail = "CKxAdvantechPCI1762::SetDirectOutputAll failed";
    else if (!m_Board.GetDirectOutputAll(0xFFFF, &outputs))
        fail = "CKxAdvantechPCI1762::GetDirectOutputAll failed";
    else if (!SetOutputState(0, 0xFFFF, static_cast<DWORD>(outputs)))
        fail = "CKxDeviceGPIO::SetOutputState failed";
    if (fail)
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", fail);
        m_Board.Destroy();
        return 0;
    }
    return 1;
}

int CKxDeviceGPIOPCI1762::QueriedInputLevel(int pin) const
{
    DWORD levels = 0;
    // The levels come in 32-bit words. With 16 pins the word index is 0, and pin 5 with levels
    // 0x0020 gives 1.
    GetInputState(pin / 32, &levels);
    return static_cast<int>((levels >> (pin % 32)) & 1);
}

bool CKxDeviceGPIOPCI1762::SwitchOutput(int pin, int value)
{
    // A relay that did not switch keeps its recorded state and is not confirmed.
    if (!m_Board.SetDirectOutput(pin, value))
    {
        // The text is passed as an argument to "%s", so a percent sign in it is not taken as a
        // format.
        OnEvtCommandError(CKxNetMessageGPIO::CMD_SET_OUTPUT, "%s", m_Board.GetLastErrorText());
        return false;
    }
    return CKxDeviceGPIO::SwitchOutput(pin, value);
}

int CKxDeviceGPIOPCI1762::ReadWriteProc(int wait)
{
    static const char* const fn = "CKxDeviceGPIOPCI1762::ReadWriteProc";
    // Commands are served before the wait, so one posted during the wait is left for the next
    // pass.
    ServeCommand(fn);

    const int event = m_Board.WaitForEvent(wait);
    if (event == 0)
    {
        m_nWaitFailing = 0;
        return 1;
    }
    if (event < 0)
    {
        // The flag limits the log to the first failure of a series. A later pass that times out or
        // gets an event clears it, and the next failure is logged again.
        if (!m_nWaitFailing)
            CKxLogger::Log(0, KX_ERROR, this, fn, "CKxAdvantechPCI1762::WaitForEvent failed");
        m_nWaitFailing = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kFailPauseMs));
        return 1;
    }
    m_nWaitFailing = 0;
    int levels = 0;
    // An event does not tell which pin changed, so all 16 levels are read. If that fails, the
    // recorded levels stay as they were and the pass still returns 1.
    if (!m_Board.GetDirectInputAll(0xFFFF, &levels))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "CKxAdvantechPCI1762::GetDirectInputAll failed");
        return 1;
    }
    UpdateInputState(0, static_cast<DWORD>(levels));
    return 1;
}
