/*
 * Drives an external alarm through the RTS and DTR lines of a COM port, by sending requests to a
 * GPIO device linked below a message node. A change of settings runs Stop, stores the new record,
 * opens the port and applies the remembered alarm state again. Set does not wait for answers; they
 * gather in the node's queue until the next Set or Stop reads them. Stop alone waits, for a
 * limited time, so that the lines can drop before the port closes.
 */
#include "console/alert/AlarmExternal.h"

#include "core/base/KxLogger.h"
#include "core/net/KxConnection.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "platform/Clock.h"
#include "site/events/Event.h"

#include <cctype>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// How long Stop waits for the device to drop the lines before it closes the port.
constexpr int kStopReplyMs = 500;

} // namespace

CAlarmExternal::CAlarmExternal()
{
    // With the node as parent, the device's answers arrive in the queue that DrainReplies reads.
    m_node.LinkChild(&m_device);
}

CAlarmExternal::~CAlarmExternal()
{
    // Runs while the node and the device are still alive, as dropping the lines needs both.
    Stop();
}

// Accepts COM1 to COM256 in either letter case. The length limit leaves at most three digits, so n
// cannot overflow. "COM01" fails on its leading zero and "COM257" on the range.
bool CAlarmExternal::IsComName(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return false;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        n = n * 10 + (name[i] - '0');
    }
    return name[3] != '0' && n >= 1 && n <= 256;
}

ALARM_OUTPUT ALARM_OUTPUT::From(const SETTINGS_DATA& data)
{
    ALARM_OUTPUT o;
    o.enabled = data.alarmEnabled ? TRUE : FALSE;
    // The length is bounded, so a port field filled to its end without a terminator is not read
    // past.
    o.port.assign(data.alarmPort, ::strnlen(data.alarmPort, sizeof data.alarmPort - 1));
    o.rts = data.alarmRts ? TRUE : FALSE;
    o.rtsInverted = data.alarmRtsInverted ? TRUE : FALSE;
    o.dtr = data.alarmDtr ? TRUE : FALSE;
    o.dtrInverted = data.alarmDtrInverted ? TRUE : FALSE;
    return o;
}

int CAlarmExternal::Init(const SETTINGS_DATA* settings)
{
    return Reconfigure(settings);
}

int CAlarmExternal::Reconfigure(const SETTINGS_DATA* settings)
{
    return Reconfigure(settings ? ALARM_OUTPUT::From(*settings) : ALARM_OUTPUT());
}

int CAlarmExternal::Init(const ALARM_OUTPUT& settings)
{
    return Reconfigure(settings);
}

// Returns 0 only when the alarm is enabled and its port does not open; a disabled alarm counts as
// success.
int CAlarmExternal::Reconfigure(const ALARM_OUTPUT& settings)
{
    // Stop clears m_state, so it is saved here for Set to bring a running alarm over to the new
    // port.
    const BOOL state = m_state;
    // Must come before the new settings are stored: Stop needs the old line choices and inversions
    // to release the old port.
    Stop();
    m_settings = settings;
    int result = 1;
    if (m_settings.enabled && !Open())
        result = 0;
    // Called even when the port failed to open, so the state is remembered for the next
    // Reconfigure.
    Set(state);
    return result;
}

void CAlarmExternal::Report(const char* why)
{
    const char* port = m_settings.port.c_str();
    CKxLogger::Log(0, KX_ERROR, this, "CAlarmExternal::Reconfigure", "External alarm port <%s> %s", port, why);
    if (m_events)
        m_events->Post(EVENT_ERRORS, 0, 0, 0, 0x0000FF, "External alarm: port <%.24s> %s", port, why);
}

bool CAlarmExternal::Open()
{
    // Only a COM name resolved through the port map: a path from the settings would
    // let the record open any file.
    if (!IsComName(m_settings.port)) {
        Report(m_settings.port.empty() ? "not set" : "is not a COM port");
        return false;
    }
    if (m_linesForTest)
        m_device.SetModemLines(m_linesForTest(KxResolvePortName(m_settings.port.c_str())));
    if (!m_device.Create(m_settings.port.c_str())) {
        Report("can't be opened");
        return false;
    }
    CKxLogger::Log(4, KX_INFO, this, "CAlarmExternal::Reconfigure", "External alarm on %s", m_settings.port.c_str());
    return true;
}

int CAlarmExternal::SendLevel(int channel, bool active, BOOL inverted)
{
    CKxNetMessageGPIO msg;
    // The level is active XOR inverted: an active alarm sends 1 on a normal line and 0 on an
    // inverted one, and an inactive alarm the reverse.
    msg.BuildCmdSetOutput(channel, (active != (inverted != FALSE)) ? 1 : 0);
    msg.SetSource(m_node.GetID());
    msg.SetDestination(m_device.GetID());
    if (!m_device.SendMessageToChild(msg)) {
        CKxLogger::Log(0, KX_ERROR, this, "CAlarmExternal::Set", "Request for channel %d lost", channel);
        return 0;
    }
    // 1 means that the request was handed over, not that the line has changed; the device's answer
    // comes later as a message.
    return 1;
}

int CAlarmExternal::Set(BOOL alarm)
{
    // Recorded before the checks, so the wanted state is kept even while the alarm is disabled or
    // its port is closed.
    m_state = alarm ? TRUE : FALSE;
    if (!m_settings.enabled)
        return 1;
    // Collects answers to earlier requests without waiting, which keeps the queue short and logs
    // refusals.
    DrainReplies(0, 0);
    if (!IsOpen())
        return 0;
    if (m_settings.rts)
        SendLevel(kChannelRTS, m_state != FALSE, m_settings.rtsInverted);
    if (m_settings.dtr)
        SendLevel(kChannelDTR, m_state != FALSE, m_settings.dtrInverted);
    return 1;
}

// Empties the queue, then waits for more until the expected answers are in or the time is up. With
// 0 expected it returns after one pass. With 2 expected it waits at most 7 times.
void CAlarmExternal::DrainReplies(int expected, int waitMs)
{
    const int64_t end = plat::GetClock().MonotonicMs() + waitMs;
    int got = 0;
    // Each wait ends with a message or the time left; bounded in number too, so a clock
    // that stands still (tests) cannot hold the caller.
    for (int waits = 0;; ++waits) {
        CKxNetMessageGPIO msg;
        while (m_node.PopMessage(msg)) {
            const int code = msg.GetCode();
            if (code == EVT_COMMAND_ERROR) {
                int cmd = 0;
                char text[KX_EVT_ERROR_TEXT] = {};
                msg.GetEvtError(&cmd, text, sizeof text);
                CKxLogger::Log(0, KX_ERROR, this, "CAlarmExternal::Set", "Command %d refused: %s", cmd, text);
            }
            // A refusal finishes a request just as a confirmation does; other messages are dropped
            // uncounted.
            if (code == EVT_COMMAND_ERROR || code == CKxNetMessageGPIO::EVT_SET_OUTPUT)
                ++got;
        }
        const int64_t left = end - plat::GetClock().MonotonicMs();
        if (got >= expected || left <= 0 || waits > expected + 4)
            return;
        m_node.GetMessageEvent()->Wait(left);
    }
}

// Reconfigure also calls this before the first port is opened; the request part is then skipped.
void CAlarmExternal::Stop()
{
    if (m_settings.enabled && IsOpen()) {
        // Answers already queued are removed first, so they do not count toward the ones awaited
        // below.
        DrainReplies(0, 0);
        // Counts the requests handed over, 0 to 2, so that no time is spent waiting for one that
        // was lost. An inverted line gets level 1 here, its inactive level.
        const int sent = (m_settings.rts ? SendLevel(kChannelRTS, false, m_settings.rtsInverted) : 0) +
                         (m_settings.dtr ? SendLevel(kChannelDTR, false, m_settings.dtrInverted) : 0);
        // The lines go inactive before the port closes, so the old port does not stay in alarm.
        DrainReplies(sent, kStopReplyMs);
    }
    m_state = FALSE;
    m_device.Destroy();
    m_device.SetModemLines(nullptr);
    // Clears what arrived during closing, so it is not taken for an answer from the next port.
    DrainReplies(0, 0);
}
