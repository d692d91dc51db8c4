/*
 * Tracks input pins in groups of 32, reports their changes, switches outputs and serves posted pin
 * commands. Create sizes the state, InitInputState sets starting levels without a report, and
 * UpdateInputState compares each sample with the one before and passes changes on. m_inputLevels
 * keeps the last sample of each group, while m_inputRecords keeps for each pin the level last seen
 * and the level last reported. The Cmd methods post a command and store its arguments, which
 * ServeCommand later takes up and answers with an event.
 */
#include "drivers/gpio/KxDeviceGPIO.h"

#include "core/base/KxLogger.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "platform/Clock.h"

#include <new>

KX_BUILD_STAMP();

namespace {

// Pins of a group that exist: 32, or fewer in the last group.
int PinsInGroup(int group, int count)
{
    // With 40 pins, group 0 gives 32 and group 1 gives 8. The caller must have checked the group,
    // or the result can be zero or negative.
    int left = count - group * 32;
    return left > 32 ? 32 : left;
}

// Lays a pin list out as the count followed by a pair for each pin, its number and a value that
// starts at 0: two pins give 2, 0, 0, 1, 0. When memory runs out the list is left empty and the
// result is false.
bool MakeList(std::vector<int32_t>& list, int count)
{
    try
    {
        list.assign(1 + 2 * static_cast<size_t>(count), 0);
    }
    catch (const std::bad_alloc&)
    {
        list.clear();
        return false;
    }
    list[0] = count;
    for (int i = 0; i < count; ++i)
        list[1 + 2 * i] = i;
    return true;
}

} // namespace

CKxDeviceGPIO::CKxDeviceGPIO()
{
    // Even without pins a list carries its count, so a reader finds a 0 in the first element.
    MakeList(m_inputPins, 0);
    MakeList(m_outputPins, 0);
}

CKxDeviceGPIO::~CKxDeviceGPIO() = default;

void CKxDeviceGPIO::InputChanged(int /*pin*/, int /*level*/) {}

int64_t CKxDeviceGPIO::Now100ns()
{
    // One millisecond is 10000 units of 100 ns; the steps are still whole milliseconds.
    return plat::GetClock().MonotonicMs() * 10000;
}

int CKxDeviceGPIO::Create(int inputs, int outputs)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceGPIO::Create", "i:%d,o:%d", inputs, outputs);
    // Old state goes first, so a repeated Create starts with every level at 0 and no window open.
    Destroy();
    const char* fail = nullptr;
    // Negative counts are caught before the casts to size_t below, which would turn them into huge
    // sizes.
    if (inputs < 0)
        fail = "Can't allocate memory for inputs state";
    else if (outputs < 0)
        fail = "Can't allocate memory for outputs state";
    else
    {
        try
        {
            // Rounds up to whole groups: 32 inputs need one word, 33 need two.
            m_inputLevels.assign((static_cast<size_t>(inputs) + 31) / 32, 0);
        }
        catch (const std::bad_alloc&)
        {
            fail = "Can't allocate memory for inputs state";
        }
        if (!fail)
        {
            try
            {
                m_inputRecords.assign(static_cast<size_t>(inputs), INPUT_RECORD{0, 0, kNoDeadline});
            }
            catch (const std::bad_alloc&)
            {
                fail = "Can't allocate memory for input gisteresis";
            }
        }
        if (!fail && !MakeList(m_inputPins, inputs))
            fail = "Can't allocate memory for input pins";
        if (!fail && !MakeList(m_outputPins, outputs))
            fail = "Can't allocate memory for output pins";
    }
    if (fail)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIO::Create", "%s", fail);
        // Frees whatever was already built and leaves both counts at 0, so the range checks then
        // refuse every pin and group.
        Destroy();
        return 0;
    }
    m_nInputs = inputs;
    m_nOutputs = outputs;
    return 1;
}

void CKxDeviceGPIO::Destroy()
{
    m_inputLevels.clear();
    m_inputRecords.clear();
    MakeList(m_inputPins, 0);
    MakeList(m_outputPins, 0);
    m_nInputs = 0;
    m_nOutputs = 0;
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceGPIO::Destroy", "%s", "");
}

int CKxDeviceGPIO::InitInputState(int group, DWORD levels)
{
    // A group is valid when its first pin exists: with 40 inputs group 1 starts at 32 and passes,
    // group 2 starts at 64 and is refused. Without inputs even group 0 is refused.
    if (group < 0 || group * 32 >= m_nInputs)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIO::InitInputState", "Group number is too big");
        return 0;
    }
    const int n = PinsInGroup(group, m_nInputs);
    for (int bit = 0; bit < n; ++bit)
    {
        const int pin = group * 32 + bit;
        const int level = (levels >> bit) & 1;
        // Seen and reported level start out equal and no window is open, so the starting level is
        // not reported as a change.
        m_inputRecords[pin] = INPUT_RECORD{level, level, kNoDeadline};
        SetInputPinLevel(pin, level);
    }
    m_inputLevels[group] = levels;
    return 1;
}

int CKxDeviceGPIO::UpdateInputState(int group, DWORD levels)
{
    return DetectChanges(group, levels, false, "CKxDeviceGPIO::UpdateInputState");
}

// The function name serves only the log. With direct set, a change goes straight to
// OnEvtInputChange and bypasses the InputChanged hook.
int CKxDeviceGPIO::DetectChanges(int group, DWORD levels, bool direct, const char* function)
{
    if (group < 0 || group * 32 >= m_nInputs)
    {
        CKxLogger::Log(0, KX_ERROR, this, function, "Group number is too big");
        return 0;
    }
    const int64_t now = Now100ns();
    const int n = PinsInGroup(group, m_nInputs);
    // The bits that differ from the last sample are set: 0101 followed by 0110 gives 0011, so pins
    // 0 and 1 of the group changed. Bits above the last existing pin may differ too, but the loops
    // stop at n.
    const DWORD changed = levels ^ m_inputLevels[group];
    if (changed)
    {
        for (int bit = 0; bit < n; ++bit)
        {
            if ((changed >> bit) & 1)
            {
                INPUT_RECORD& r = m_inputRecords[group * 32 + bit];
                r.level = (levels >> bit) & 1;
                // Each change restarts the pin's window, counted from the one time value taken for
                // the whole call.
                r.deadline = now + kReportWindow;
            }
        }
        m_inputLevels[group] = levels;
    }
    for (int bit = 0; bit < n; ++bit)
    {
        const int pin = group * 32 + bit;
        INPUT_RECORD& r = m_inputRecords[pin];
        // A pin is reported only while its window is open and its level differs from the last
        // report, so a level that has gone back to the reported one stays silent.
        if (r.deadline != kNoDeadline && now < r.deadline && r.level != r.reported)
        {
            // The record and the pin list are updated before the callback, so a handler that asks
            // for the reported level gets the new one.
            r.reported = r.level;
            SetInputPinLevel(pin, r.level);
            if (direct)
                OnEvtInputChange(pin, r.level);
            else
                InputChanged(pin, r.level);
        }
    }
    return 1;
}

int CKxDeviceGPIO::SetOutputState(int group, DWORD mask, DWORD levels)
{
    if (group < 0 || group * 32 >= m_nOutputs)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIO::SetOutputState", "Group number is too big");
        return 0;
    }
    const int n = PinsInGroup(group, m_nOutputs);
    for (int bit = 0; bit < n; ++bit)
    {
        // Only masked pins are driven: mask 0110 with levels 0010 sets pin 1 to 1 and pin 2 to 0,
        // and the others are left alone.
        if ((mask >> bit) & 1)
            SetOutputPinLevel(group * 32 + bit, static_cast<int>((levels >> bit) & 1));
    }
    return 1;
}

// Gives the last sample as it was passed in, which can differ from the reported levels that
// GetReportedLevel returns.
int CKxDeviceGPIO::GetInputState(int group, DWORD* levels) const
{
    if (group < 0 || group * 32 >= m_nInputs)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceGPIO::GetInputState", "Group number is too big");
        return 0;
    }
    if (!levels)
        return 0;
    *levels = m_inputLevels[group];
    return 1;
}

bool CKxDeviceGPIO::SwitchOutput(int pin, int value)
{
    // Pin 37 lies in group 1 at bit 5; the mask holds that bit alone, so the other outputs of the
    // group are not driven.
    const DWORD bit = 1u << (pin % 32);
    SetOutputState(pin / 32, bit, value ? bit : 0);
    return true;
}

void CKxDeviceGPIO::ServeCommand(const char* function)
{
    // Code 0 means that no command is waiting. In the other branches SetReady comes before the
    // event, so whatever it releases is already released when the handler runs.
    switch (const int code = TakeCommand())
    {
    case 0:
        break;
    case CKxNetMessageGPIO::CMD_GET_INPUT:
        SetReady();
        OnEvtGetInput(m_nCmdInputPin, QueriedInputLevel(m_nCmdInputPin));
        break;
    case CKxNetMessageGPIO::CMD_GET_INPUT_ALL:
        // The input list always holds the reported levels.
        SetReady();
        OnEvtGetInputAll(GetInputPins());
        break;
    case CKxNetMessageGPIO::CMD_GET_OUTPUT_ALL:
        SetReady();
        OnEvtGetOutputAll(GetOutputPins());
        break;
    case CKxNetMessageGPIO::CMD_SET_OUTPUT:
        SetReady();
        // The event confirms the switch, so it is sent only when SwitchOutput returns true.
        if (SwitchOutput(m_nCmdOutputPin, m_nCmdOutputValue))
            OnEvtSetOutput(m_nCmdOutputPin, m_nCmdOutputValue);
        break;
    default:
        CKxLogger::Log(0, KX_WARNING, this, function, "received unsupported command %d", code);
        SetReady();
        OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED);
        break;
    }
}

int CKxDeviceGPIO::GetReportedLevel(int pin) const
{
    // A pin out of range gives 0, which the caller cannot tell from a low level.
    if (pin < 0 || pin >= m_nInputs)
        return 0;
    return m_inputRecords[pin].reported;
}

int CKxDeviceGPIO::CmdGetInput(int pin)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceGPIO::CmdGetInput", "%d", pin);
    // The range check comes first, so a bad pin posts nothing. The pin is stored only after the
    // post is accepted, or a refused call would change the argument of a command still waiting.
    if (pin < 0 || pin >= m_nInputs || !PostCommand(CKxNetMessageGPIO::CMD_GET_INPUT))
        return 0;
    m_nCmdInputPin = pin;
    return 1;
}

int CKxDeviceGPIO::CmdGetInputAll()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceGPIO::CmdGetInputAll", "%s", "");
    return PostCommand(CKxNetMessageGPIO::CMD_GET_INPUT_ALL);
}

int CKxDeviceGPIO::CmdGetOutput(int pin)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceGPIO::CmdGetOutput", "%d", pin);
    if (pin < 0 || pin >= m_nOutputs || !PostCommand(CKxNetMessageGPIO::CMD_GET_OUTPUT))
        return 0;
    m_nCmdOutputPin = pin;
    return 1;
}

int CKxDeviceGPIO::CmdGetOutputAll()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceGPIO::CmdGetOutputAll", "%s", "");
    return PostCommand(CKxNetMessageGPIO::CMD_GET_OUTPUT_ALL);
}

int CKxDeviceGPIO::CmdSetOutput(int pin, int value)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceGPIO::CmdSetOutput", "%d,%d", pin, value);
    if (pin < 0 || pin >= m_nOutputs || !PostCommand(CKxNetMessageGPIO::CMD_SET_OUTPUT))
        return 0;
    // CmdGetOutput stores its pin in the same member, so here too it may be written only once the
    // post is accepted.
    m_nCmdOutputPin = pin;
    // The value is kept as given: 5 switches the output to level 1, while OnEvtSetOutput still
    // receives 5.
    m_nCmdOutputValue = value;
    return 1;
}
