/*
 * Runs four inputs and two outputs on the modem lines of a serial port. Open takes the port,
 * builds the pin tables, puts RTS and DTR at the stored output levels and reads the inputs as the
 * known state. From then on ReadWriteProc serves the posted command, then samples the status word,
 * turns it into a group word and hands it to DetectChanges. m_status decides whether a good read
 * is compared with the last state or becomes the known state itself.
 */
#include "drivers/gpio/KxDeviceGPIOCOM.h"

#include "core/base/KxLogger.h"
#include "core/net/KxConnection.h"
#include "drivers/gpio/KxNetMessageGPIO.h"

#include <cerrno>
#include <cstring>
#include <string>

KX_BUILD_STAMP();

CKxDeviceGPIOCOM::CKxDeviceGPIOCOM() = default;

CKxDeviceGPIOCOM::~CKxDeviceGPIOCOM()
{
    Close();
}

plat::ModemLines* CKxDeviceGPIOCOM::Lines()
{
    if (m_pLinesOverride)
        return m_pLinesOverride;
    return &m_ttyLines;
}

DWORD CKxDeviceGPIOCOM::ToLevels(unsigned status)
{
    // With DSR and RING up, entries 0 and 3 of kInputMask match and the word is 0x9.
    DWORD levels = 0;
    for (int i = 0; i < kInputs; ++i)
        if (status & kInputMask[i])
            levels |= 1u << i;
    return levels;
}

void CKxDeviceGPIOCOM::TakeKnownState(unsigned status)
{
    m_dwModemStatus = status & kInputLines;
    InitInputState(0, ToLevels(m_dwModemStatus));
    m_status = Status::Good;
}

bool CKxDeviceGPIOCOM::SetLine(int pin, int level)
{
    // Anything but pin 0 means DTR, so callers must keep pin to 0 or 1.
    const unsigned bit = pin == 0 ? plat::kLineRTS : plat::kLineDTR;
    return level ? Lines()->Raise(bit) : Lines()->Drop(bit);
}

int CKxDeviceGPIOCOM::Open(const char* port, int, int)
{
    // Close leaves m_nOutputLevels alone, so a line switched off earlier is put back to off on
    // reopening.
    Close();
    const std::string path = KxResolvePortName(port ? port : "");
    if (path.empty())
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIOCOM::Open", "Unknown port <%s>", port ? port : "");
        return 0;
    }
    // Only a terminal is opened, exclusively; the line settings do not matter here.
    plat::SerialOpenError err = plat::SerialOpenError::None;
    int sysErr = 0;
    if (!m_port.Open(path, plat::SerialSettings{}, &err, &sysErr))
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIOCOM::Open", "Can't open %s: %s (%s)", path.c_str(),
                       plat::SerialOpenErrorText(err), std::strerror(sysErr));
        return 0;
    }
    // The lines work on the port's descriptor, so this comes before the first SetLine or Get.
    m_ttyLines.SetFd(m_port.Fd());
    if (!Create(kInputs, kOutputs))
    {
        Close();
        return 0;
    }
    // Linux raises both lines on open: put them where the outputs say at once.
    for (int pin = 0; pin < kOutputs; ++pin)
    {
        if (!SetLine(pin, m_nOutputLevels[pin]))
            CKxLogger::Log(0, KX_WARNING, this, "CKxDeviceGPIOCOM::Open", "Can't set %s on %s",
                           pin == 0 ? "RTS" : "DTR", path.c_str());
        SetOutputPinLevel(pin, m_nOutputLevels[pin] ? 1 : 0);
    }
    // The lines as they are now are the known state; later passes report changes.
    unsigned status = 0;
    if (Lines()->Get(&status))
        TakeKnownState(status);
    else
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIOCOM::Open", "GetCommModemStatus failed on %s",
                       path.c_str());
        m_dwModemStatus = 0;
        m_status = Status::Unknown; // the first good read becomes the known state
    }
    return 1;
}

void CKxDeviceGPIOCOM::Close()
{
    if (m_port.IsOpen())
    {
        m_port.Close();
        // The closed number may be given to another file, so m_ttyLines must not keep it.
        m_ttyLines.SetFd(-1);
    }
}

bool CKxDeviceGPIOCOM::SwitchOutput(int pin, int value)
{
    const int level = value != 0 ? 1 : 0;
    // Both sides are reduced to 0 or 1: value 5 on a raised line is no change, yet still returns
    // true.
    if (level != (m_nOutputLevels[pin] != 0 ? 1 : 0))
    {
        // A line that did not switch keeps its old state and is not confirmed.
        if (!SetLine(pin, level))
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIOCOM::ReadWriteProc", "Can't switch %s",
                           pin == 0 ? "RTS" : "DTR");
            OnEvtCommandError(CKxNetMessageGPIO::CMD_SET_OUTPUT, "Can't switch %s", pin == 0 ? "RTS" : "DTR");
            return false;
        }
        // Stored only after the line has switched, so repeating a failed command tries the line
        // again.
        m_nOutputLevels[pin] = level;
    }
    SetOutputPinLevel(pin, level);
    return true;
}

int CKxDeviceGPIOCOM::ReadWriteProc()
{
    ServeCommand("CKxDeviceGPIOCOM::ReadWriteProc");

    if (!m_port.IsOpen() || m_nInputs == 0)
        return 1;
    unsigned status = 0;
    if (!Lines()->Get(&status))
    {
        // A stale word would announce changes that never happened: skip the pass.
        if (m_status == Status::Good)
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIOCOM::ReadWriteProc", "GetCommModemStatus failed (%s)",
                           std::strerror(errno));
            // Later failures stay quiet until a read works. In Unknown nothing is logged here,
            // because Open has already done so.
            m_status = Status::Failing;
        }
        return 1;
    }
    if (m_status == Status::Unknown)
    {
        // There is no earlier reading to compare with, so this one must not give events.
        TakeKnownState(status);
        return 1;
    }
    if (m_status == Status::Failing)
        CKxLogger::Log(4, KX_INFO, this, "CKxDeviceGPIOCOM::ReadWriteProc", "GetCommModemStatus works again");
    m_status = Status::Good;
    m_dwModemStatus = status & kInputLines;
    // After an outage the comparison is still with the last good read, so changes made meanwhile
    // are announced now.
    DetectChanges(0, ToLevels(m_dwModemStatus), true, "CKxDeviceGPIOCOM::ReadWriteProc");
    return 1;
}
