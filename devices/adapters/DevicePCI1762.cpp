/*
 * Links the output and input queues of a relay board to its driver through messages. Each worker
 * pass runs the driver, takes the events that came back, then turns queued requests into messages
 * built in the shared m_Msg. A relay write is followed in m_states and m_pendingWrites until the
 * board answers: a confirmed value goes to the listeners, a refused one is sent again a limited
 * number of times. Events come before requests, so a new request is judged against the latest
 * confirmed state.
 */
#include "devices/adapters/DevicePCI1762.h"

#include "core/base/KxLogger.h"

#include <memory>

KX_BUILD_STAMP();

namespace {

constexpr const char* kProc = "CDevicePCI1762::ReadWriteProc";

bool IsPin(int pin)
{
    return pin >= 0 && pin < CDevicePCI1762::kPins;
}

} // namespace

CDevicePCI1762::CDevicePCI1762() : CDevice(DEVICE_KIND_PCI1762)
{
    // -1 stands for no write confirmed yet; GetConfirmedOutput() also returns it for a pin out of
    // range.
    for (auto& c : m_confirmed)
        c.store(-1);
    CreateInputs(kPins);
    CreateOutputs(kPins);
    m_endpoint.LinkChild(static_cast<CKxNetDeviceGPIOPCI1762*>(this));
    m_Msg.SetDestination(GetID());
    m_Msg.SetSource(m_endpoint.GetID());
    // Asks for the inputs right away; the answer, EVT_GET_INPUT_ALL, gives them their first
    // states.
    if (m_Msg.BuildCmdGetInputAll())
        PushMessage(m_Msg);
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDevicePCI1762::CDevicePCI1762", "%s", "");
}

CDevicePCI1762::~CDevicePCI1762()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDevicePCI1762::~CDevicePCI1762", "%s", "");
    Destroy(); // the worker runs this object's passes until here
    m_endpoint.UnlinkChild(nullptr);
}

int CDevicePCI1762::CreateBoard(int deviceNumber, int demo)
{
    if (demo) {
        // Stops the worker before the card is replaced, so no pass runs on a card that is being
        // swapped.
        Destroy();
        GetBoard().SetCard(std::make_unique<CKxDioCardSim>());
    }
    return Create(deviceNumber);
}

int CDevicePCI1762::GetConfirmedOutput(int pin) const
{
    // The atomic load lets other threads ask while the worker stores a confirmation.
    return IsPin(pin) ? m_confirmed[pin].load() : -1;
}

int CDevicePCI1762::ReadWriteProc(int wait)
{
    const int result = CKxDeviceGPIOPCI1762::ReadWriteProc(wait);
    CKxLogger::Log(12, KX_INFO, static_cast<CDevice*>(this), kProc, "%s", "");
    Events();
    OutputRequests();
    InputRequests();
    return result;
}

// Needs a command already built in m_Msg; failure is the text logged if the push is refused.
void CDevicePCI1762::Send(const char* failure)
{
    m_Msg.SetDestination(GetID());
    m_Msg.SetSource(m_endpoint.GetID());
    if (!PushMessage(m_Msg))
        CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "%s", failure);
}

void CDevicePCI1762::SendSetOutput(int pin, int value)
{
    if (!m_Msg.BuildCmdSetOutput(pin, value)) {
        CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "%s", "m_Msg.BuildCmdSetOutput failed");
        return;
    }
    // Entries stand in the order sent. A confirmation is matched by pin and a refusal by age, so
    // this order must be kept.
    m_pendingWrites.emplace_back(pin, value);
    Send("m_Msg.BuildCmdSetOutput failed");
}

void CDevicePCI1762::Events()
{
    CKxNetMessageGPIO msg;
    while (m_endpoint.PopMessage(msg)) {
        if (!msg.HasData()) {
            CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "%s", "InMsg.GetCommand failed");
            continue;
        }
        CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), kProc, "%s", "received event");
        OnEvent(msg);
    }
}

void CDevicePCI1762::OnEvent(const CKxNetMessageGPIO& msg)
{
    const void* self = static_cast<CDevice*>(this);
    int pin = 0, value = 0;
    switch (msg.GetCode()) {
    case CKxNetMessageGPIO::EVT_SET_OUTPUT:
        if (!msg.GetPinValue(&pin, &value)) {
            CKxLogger::Log(0, KX_ERROR, self, kProc, "%s", "InMsg.GetOutput failed");
            return;
        }
        // Removes just the oldest entry for the pin: with (3,1), (5,1), (3,0) in flight, a
        // confirmation for pin 3 leaves (5,1), (3,0).
        for (auto it = m_pendingWrites.begin(); it != m_pendingWrites.end(); ++it) {
            if (it->first == pin) {
                m_pendingWrites.erase(it);
                break;
            }
        }
        if (!IsPin(pin)) {
            CKxLogger::Log(0, KX_ERROR, self, kProc, "CKxDeviceGPIO::EVT_SET_OUTPUT: pin index is %d", pin);
            return;
        }
        {
            OUTPUT_STATE& s = m_states[pin];
            s.value = value;
            s.unknown = 0;
            // The request is closed only by the value last asked for. If 1 and then 0 were
            // requested, the confirmation of 1 leaves wanted at 0, and the one of 0 sets it to -1,
            // nothing wanted.
            if (s.wanted == value) {
                s.wanted = -1;
                s.retries = 0;
            }
            m_confirmed[pin].store(value);
        }
        // The listeners learn what the relay really does.
        UpdateOutput(pin, value);
        CKxLogger::Log(4, KX_INFO, self, kProc, "%s", "received EVT_SET_OUTPUT");
        return;
    case CKxNetMessageGPIO::EVT_GET_OUTPUT:
        CKxLogger::Log(4, KX_INFO, self, kProc, "%s", "received EVT_GET_OUTPUT");
        return;
    case CKxNetMessageGPIO::EVT_GET_OUTPUT_ALL:
        // Only a write's confirmation makes a relay's state known.
        CKxLogger::Log(4, KX_INFO, self, kProc, "%s", "received EVT_GET_OUTPUT_ALL");
        return;
    case CKxNetMessageGPIO::EVT_GET_INPUT_ALL: {
        CKxLogger::Log(4, KX_INFO, self, kProc, "%s", "received CKxDeviceGPIO::EVT_GET_INPUT_ALL");
        int count = 0;
        const BYTE* states = msg.GetPinStates(&count);
        if (!states) {
            CKxLogger::Log(0, KX_ERROR, self, kProc, "%s", "InMsg.GetInputAll failed");
            return;
        }
        for (int i = 0; i < count; ++i) {
            CKxNetMessageGPIO::GetPinState(states, i, &pin, &value);
            // Pins are checked one by one, so a bad index is logged and the rest are still
            // applied.
            if (IsPin(pin))
                SetBit(pin, value);
            else
                CKxLogger::Log(0, KX_ERROR, self, kProc, "CKxDeviceGPIO::EVT_GET_INPUT_ALL: pin index is %d", pin);
        }
        return;
    }
    case CKxNetMessageGPIO::EVT_INPUT_CHANGE:
        CKxLogger::Log(4, KX_INFO, self, kProc, "%s", "received CKxDeviceGPIO::EVT_INPUT_CHANGE");
        // A change and a single read carry the same pin and value, so one branch serves both.
        [[fallthrough]];
    case CKxNetMessageGPIO::EVT_GET_INPUT:
        if (!msg.GetPinValue(&pin, &value)) {
            CKxLogger::Log(0, KX_ERROR, self, kProc, "%s", "InMsg.GetInput failed");
            return;
        }
        if (IsPin(pin))
            SetBit(pin, value);
        else
            CKxLogger::Log(0, KX_ERROR, self, kProc, "CKxDeviceGPIO::EVT_GET_INPUT: pin index is %d", pin);
        return;
    case EVT_COMMAND_ERROR: {
        int code = 0;
        char text[KX_EVT_ERROR_TEXT] = {};
        if (!msg.GetEvtError(&code, text, sizeof text))
            return;
        CKxLogger::Log(0, KX_ERROR, self, kProc, "command %d failed: %s", code, text);
        // A refused write is the only failure that is tried again; others are just logged.
        if (code == CKxNetMessageGPIO::CMD_SET_OUTPUT)
            OnSetOutputFailed();
        return;
    }
    default:
        CKxLogger::Log(0, KX_ERROR, self, kProc, "%s", "received unknown command");
        return;
    }
}

void CDevicePCI1762::OnSetOutputFailed()
{
    // The oldest write in flight is the one the board refused: its state stays unknown
    // to the skip rule, and it goes out again while the value is still wanted.
    if (m_pendingWrites.empty())
        return;
    const auto [pin, value] = m_pendingWrites.front();
    m_pendingWrites.pop_front();
    if (!IsPin(pin))
        return;
    OUTPUT_STATE& s = m_states[pin];
    if (s.wanted != value)
        return; // a later request replaced it
    // retries counts the repeats, so one request goes out at most 1 + kRetries times before it is
    // given up.
    if (s.retries >= kRetries) {
        CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "relay %d not switched to %d", pin, value);
        s.retries = 0;
        return;
    }
    ++s.retries;
    // Puts the write at the back of the list again, as it is now the newest one sent.
    SendSetOutput(pin, value);
}

void CDevicePCI1762::OutputRequests()
{
    DDOEVENT ev;
    while (GetOutputQueue().Pop(ev)) {
        if (ev.code == DDOC_SET_SWITCH) {
            if (!IsPin(ev.pin)) {
                CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "DDOC_SET_SWITCH: pin index is %d",
                               ev.pin);
                continue;
            }
            // A nonzero value means on, so 5 becomes 1 and compares correctly with the stored
            // state.
            const int value = ev.value ? 1 : 0;
            OUTPUT_STATE& s = m_states[ev.pin];
            // Nothing to do when the relay is known to be there and nothing else is on its way.
            if (!s.unknown && s.value == value && (s.wanted == -1 || s.wanted == value))
                continue;
            // A new target value gets its full number of repeats, whatever the previous one used
            // up.
            if (s.wanted != value)
                s.retries = 0;
            s.wanted = value;
            SendSetOutput(ev.pin, value);
        } else if (ev.code == DDOC_READ_ALL) {
            if (m_Msg.BuildCmdGetOutputAll())
                Send("m_Msg.BuildCmdGetOutputAll failed");
            else
                CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "%s", "m_Msg.BuildCmdGetOutputAll failed");
        }
    }
}

void CDevicePCI1762::InputRequests()
{
    DDIEVENT ev;
    while (GetInputQueue().Pop(ev)) {
        // Other codes are taken off the queue and ignored.
        if (ev.code != DDIC_READ_ALL)
            continue;
        if (m_Msg.BuildCmdGetInputAll())
            Send("m_Msg.BuildCmdGetInputAll failed");
        else
            CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), kProc, "%s", "m_Msg.BuildCmdGetInputAll failed");
    }
}
