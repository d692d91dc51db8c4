/*
 * Shares one serial line among several video matrices, building the request frames and checking
 * the replies. A route command is queued on its matrix and wakes the line; OnIdle then takes the
 * next frame from BuildRequest, GetWriteData and GetReadParams send it and set up the read, and
 * OnRead hands the answer to ParseReply, which moves the matrix's script on. One frame is out at a
 * time, and m_pPolled remembers whose it is until an answer or an error comes. The line's mutex
 * guards the matrix list, the poll times and the frame buffer, and is held while the line works on
 * a script.
 */
#include "devices/SocketVM.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

KX_BUILD_STAMP();

namespace vm {

void BuildFrame(BYTE command, uint16_t address, const BYTE data[4], BYTE out[kFrameSize])
{
    out[0] = kFrameStart;
    out[1] = command;
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<BYTE>(address & 0xFF);
    out[5] = static_cast<BYTE>(address >> 8);
    std::memcpy(out + 6, data, 4);
    out[11] = kFrameEnd;
    unsigned sum = 0;
    for (int i = 0; i < kFrameSize; ++i)
        if (i != 10)
            sum += out[i];
    // Byte 10 was left out of the sum because it is not written yet. Reading routes at address 1
    // sums to 0x0C + 0x95 + 0x01 + 0xF3 = 0x195, so the check byte is 0x100 - 0x95 = 0x6B; a sum
    // ending in 00 gives 0x100, which the cast turns into 0.
    out[10] = static_cast<BYTE>(0x100 - (sum & 0xFF));
}

int ReadReply(const BYTE* frame, int length, uint16_t address, BYTE* command, BYTE data[4])
{
    // The null and length tests come first, so the empty answer that OnError passes on is refused
    // before a byte is read.
    if (!frame || length != kFrameSize || frame[0] != kFrameStart || frame[11] != kFrameEnd)
        return 0;
    unsigned sum = 0;
    for (int i = 0; i < kFrameSize; ++i)
        sum += frame[i];
    if ((sum & 0xFF) != 0)
        return 0;
    if ((frame[4] | (frame[5] << 8)) != address)
        return 0;
    if (command)
        *command = frame[1] & 0x7F;
    if (data)
        std::memcpy(data, frame + 6, 4);
    return 1;
}

} // namespace vm

// ---------------------------------------------------------------- the matrix

CDeviceVMs::CDeviceVMs()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceVMs::CDeviceVMs", "%s", "");
    Init(kInputs, kOutputs);
}

CDeviceVMs::~CDeviceVMs()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceVMs::~CDeviceVMs", "%s", "");
    // A line destroyed earlier has set the socket to null, so the cast gives null and nothing is
    // detached.
    if (auto* line = dynamic_cast<CSocketVM*>(GetSocket()))
        line->DetachDevice(this);
}

int CDeviceVMs::SetRoute(int input, int output)
{
    const int queued = CDeviceVM::SetRoute(input, output);
    CSocket* line = GetSocket();
    // A refused command does not wake the line, and a matrix may have no line yet.
    if (queued && line)
        line->Wake();
    return queued;
}

int CDeviceVMs::CmdGetRoutes()
{
    const int queued = CDeviceVM::CmdGetRoutes();
    CSocket* line = GetSocket();
    if (queued && line)
        line->Wake();
    return queued;
}

CDeviceVMs::Script CDeviceVMs::MakeScript(std::initializer_list<Step> steps)
{
    Script s;
    for (const Step& st : steps)
        if (s.count < kMaxSteps)
            s.steps[s.count++] = st;
    return s;
}

// After a step: on to the next one when it succeeded or used its retries (a failed
// last step starts the script again), else one more try of the same step.
void CDeviceVMs::Advance(bool succeeded)
{
    Step& st = m_script.steps[m_script.position];
    // The first attempt is not counted as a retry: with retries 3 a step is made up to four times
    // before the script moves on.
    if (!succeeded && st.tries < st.retries) {
        ++st.tries;
        return;
    }
    ++m_script.position;
    // Going back to 0 keeps the script running, so a matrix that does not answer its last read is
    // asked again from the first step.
    if (!succeeded && m_script.position >= m_script.count)
        m_script.position = 0;
    // Clears the count left by an earlier round, as a restarted script uses the same steps again.
    if (m_script.position < m_script.count)
        m_script.steps[m_script.position].tries = 0;
}

int CDeviceVMs::BuildRequest(BYTE* frame, int* delay, int* kind)
{
    // The queue is read only between scripts. Commands become flags, so several queued routes are
    // merged into one set request, the last input for each output winning.
    if (!IsScriptRunning()) {
        DVMEVENT ev;
        while (GetRouteQueue().Pop(ev)) {
            switch (ev.code) {
            case DVMC_INIT:
                m_bInit = 1;
                break;
            case DVMC_READ:
                m_bRead = 1;
                break;
            case DVMC_SET:
                // The facet refused routes outside the matrix; checked again for the array.
                if (ev.output >= 0 && ev.output < kOutputs) {
                    // An input out of range is kept as -1, which goes out as kNone below.
                    m_requested[ev.output] = ev.input >= 0 && ev.input < GetInputCount() ? ev.input : -1;
                    m_bSet = 1;
                }
                break;
            default:
                break;
            }
        }
        // One flag is served per script, initialisation before routes before reading; the others
        // stay set until a call finds no script running.
        if (m_bInit) {
            m_bInit = 0;
            m_script = MakeScript({{STEP_CONFIGURE, 50, 0, 0}, {STEP_READ_ROUTES, 30, 3, 0}});
        } else if (m_bSet) {
            m_bSet = 0;
            m_script = MakeScript({{STEP_SET_ROUTES, 0, 0, 0}, {STEP_READ_ROUTES, 30, 3, 0}});
        } else if (m_bRead) {
            m_bRead = 0;
            m_script = MakeScript({{STEP_READ_ROUTES, 30, 3, 0}});
        } else {
            return 0;
        }
    }
    // The pause after an answered step is handed out as a request of its own, so the line can
    // serve other matrices meanwhile. The delay is read before Advance, which may move the
    // position to another step. After a configure step the line gets a 50 ms wait, and the call
    // after that builds the read frame.
    if (m_script.delayPending) {
        m_script.delayPending = 0;
        if (delay)
            *delay = m_script.steps[m_script.position].delay;
        if (kind)
            *kind = REQUEST_WAIT;
        Advance(m_script.lastSucceeded != 0);
        return 1;
    }
    BYTE data[4] = {0, 0, 0, 0};
    BYTE command = vm::CMD_READ_ROUTES;
    switch (m_script.steps[m_script.position].type) {
    case STEP_CONFIGURE:
        command = vm::CMD_CONFIGURE;
        std::memcpy(data, m_config, 4);
        break;
    case STEP_SET_ROUTES:
        command = vm::CMD_SET_ROUTES;
        // The frame carries all four outputs, so a change of one sends the other three as
        // m_requested holds them.
        for (int o = 0; o < kOutputs; ++o)
            data[o] = m_requested[o] >= 0 ? static_cast<BYTE>(m_requested[o]) : vm::kNone;
        break;
    default:
        break;
    }
    if (frame)
        vm::BuildFrame(command, GetAddress(), data, frame);
    if (kind)
        *kind = REQUEST_FRAME;
    if (delay)
        *delay = 0;
    return 1;
}

int CDeviceVMs::ParseReply(const BYTE* data, int length)
{
    if (!IsScriptRunning())
        return 0;
    Step& st = m_script.steps[m_script.position];
    bool ok = false;
    // These steps count as done whatever arrives, even nothing; the read step behind them in the
    // script fetches the routes the matrix really has.
    if (st.type == STEP_CONFIGURE || st.type == STEP_SET_ROUTES) {
        ok = true;
    } else {
        BYTE command = 0;
        BYTE body[4];
        if (vm::ReadReply(data, length, GetAddress(), &command, body)) {
            if (command == vm::REPLY_CONFIGURATION) {
                std::memcpy(m_config, body, 4);
                ok = true;
            } else if (command == vm::REPLY_ROUTES) {
                for (int o = 0; o < kOutputs; ++o) {
                    // Taking over the reported routes keeps the unchanged outputs right in the
                    // next set request. A value of 8 or more, kNone among them, becomes -1.
                    m_requested[o] = InputOf(body[o]);
                    ReportRoute(m_requested[o], o);
                }
                ok = true;
            }
        }
    }
    // With a delay the result is stored and Advance waits for the next BuildRequest; without one,
    // as for setting routes, the script moves on here.
    if (st.delay > 0) {
        m_script.delayPending = 1;
        m_script.lastSucceeded = ok ? 1 : 0;
    } else {
        Advance(ok);
    }
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- the line

CSocketVM::CSocketVM() : CSocketRS232(SOCKET_TYPE_VM)
{
    CKxLogger::Log(4, KX_INFO, this, "CSocketVM::CSocketVM", "%s", "");
}

CSocketVM::~CSocketVM()
{
    CKxLogger::Log(4, KX_INFO, this, "CSocketVM::~CSocketVM", "%s", "");
    Close(); // the thread ends before the matrix list goes
    // Taken only after Close, because the line thread locks the same mutex in OnIdle and OnRead
    // and could not end while it is held here.
    std::lock_guard<std::mutex> g(m_mutex);
    // A matrix that outlives the line must not reach back to it from its destructor or a route
    // command.
    for (CDeviceVMs* d : m_devices)
        d->SetSocket(nullptr);
    m_devices.clear();
}

std::string CSocketVM::GetLineText(int ok) const
{
    return ok ? "Video matrix line created" : "Can't create video matrix line";
}

int CSocketVM::Create(ISocketOwner* owner, const char* port)
{
    SetOwner(owner);
    SetSpeed(kBaud);
    const int ok = Open(port, kBaud, 8, KX_NOPARITY, KX_ONESTOPBIT);
    return PostCreation(ok, GetLineText(ok));
}

int CSocketVM::CreateOn(ISocketOwner* owner, CConnectionRS232* connection)
{
    SetOwner(owner);
    const int ok = OpenOn(connection);
    return PostCreation(ok, GetLineText(ok));
}

int CSocketVM::AttachDevice(CDeviceVMs* device)
{
    if (!device)
        return 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (static_cast<int>(m_devices.size()) >= kMaxMatrices ||
            std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end())
            return 0;
        // Both vectors grow and shrink together: index i means the same matrix in each. The new
        // poll time 0 makes it due at once, and the first matrix gets address 1.
        m_devices.push_back(device);
        m_nextPoll.push_back(0);
        device->SetAddress(static_cast<uint16_t>(m_devices.size()));
        device->SetSocket(this);
    }
    Wake(); // its initialisation is queued already
    return 1;
}

void CSocketVM::DetachDevice(CDeviceVMs* device)
{
    std::lock_guard<std::mutex> g(m_mutex);
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i] != device)
            continue;
        m_devices.erase(m_devices.begin() + static_cast<long>(i));
        m_nextPoll.erase(m_nextPoll.begin() + static_cast<long>(i));
        // OnIdle indexes with m_nCurrent unchecked, so it must stay inside the shortened list.
        if (m_nCurrent >= static_cast<int>(m_devices.size()))
            m_nCurrent = 0;
        break;
    }
    // Its frame may still be on the wire; without this OnRead would hand the answer to a matrix
    // that is gone.
    if (m_pPolled == device)
        m_pPolled = nullptr;
    device->SetSocket(nullptr);
}

int CSocketVM::GetDeviceCount() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_devices.size());
}

int CSocketVM::Run()
{
    // The flag starts at 1, so the line is woken only by a Run that follows a Stop.
    if (!m_nRun.exchange(1))
        Wake();
    return 1;
}

int CSocketVM::Stop()
{
    // The polling goes on: route requests are still served.
    m_nRun.store(0);
    return 1;
}

// Goes round the matrices once at most, starting at m_nCurrent, and returns at the first frame to
// send. With no frame it sleeps until the nearest pause ends, or waits for a wake when no pause is
// running.
int CSocketVM::OnIdle()
{
    std::lock_guard<std::mutex> g(m_mutex);
    const int count = static_cast<int>(m_devices.size());
    if (count == 0)
        return ST_WAIT;
    const int64_t now = plat::GetClock().MonotonicMs();
    int64_t nearest = -1;
    for (int n = 0; n < count; ++n) {
        const size_t i = static_cast<size_t>(m_nCurrent);
        CDeviceVMs* d = m_devices[i];
        if (m_nextPoll[i] <= now) {
            int delay = 0, kind = 0;
            if (d->BuildRequest(m_frame, &delay, &kind)) {
                if (kind == CDeviceVMs::REQUEST_FRAME) {
                    // m_nCurrent stays on this matrix, so its next request is asked for first once
                    // the answer is in; its pause then lets the round go on to the others.
                    m_nextPoll[i] = 0;
                    m_pPolled = d;
                    return ST_WRITE;
                }
                // At 1000 ms a delay of 50 makes the matrix due at 1050; until then the rounds
                // pass over it.
                m_nextPoll[i] = now + std::max(delay, 0);
            }
        }
        if (m_nextPoll[i] > now && (nearest < 0 || m_nextPoll[i] < nearest))
            nearest = m_nextPoll[i];
        m_nCurrent = (m_nCurrent + 1) % count;
    }
    if (nearest < 0)
        return ST_WAIT;
    // Sleep until the first matrix is due rather than waking every millisecond.
    m_nSleepMs = std::max<int64_t>(1, nearest - now);
    return ST_SLEEP;
}

// Sleeps at most a second at a time; OnIdle then works out what is left of a longer pause.
int CSocketVM::GetSleep(int* ms)
{
    std::lock_guard<std::mutex> g(m_mutex);
    *ms = static_cast<int>(std::min<int64_t>(m_nSleepMs, 1000));
    return ST_IDLE;
}

void CSocketVM::SetRts(int on)
{
    CConnectionRS232* c = GetConnection();
    // Warned once per line object, since RTS is switched twice for each frame.
    if (c && !c->SetRTS(on) && !m_bRtsWarned) {
        m_bRtsWarned = true;
        CKxLogger::Log(0, KX_WARNING, this, "CSocketVM::SetRts", "RTS cannot be switched on %s; the line goes on without it",
                       c->GetPortName());
    }
}

void CSocketVM::GetWriteData(BYTE* buffer, int* length)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::memcpy(buffer, m_frame, vm::kFrameSize);
    }
    *length = vm::kFrameSize;
    // RTS goes on before the bytes are written, and GetReadParams drops it for the answer. The
    // mutex is already released, so the port is not switched under it.
    SetRts(1);
}

void CSocketVM::GetReadParams(int* count, int* timeoutMs)
{
    SetRts(0);
    *count = vm::kFrameSize;
    *timeoutMs = kReadTimeoutMs;
}

int CSocketVM::OnRead(const BYTE* data, int length)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Null when the matrix was detached after its frame was built; the answer is then dropped and
    // not counted.
    if (m_pPolled) {
        if (m_pPolled->ParseReply(data, length))
            CountSuccess();
        else
            CountFailure();
    }
    m_pPolled = nullptr;
    return ST_IDLE;
}

// A write that failed is a failed step of the polled matrix: its script goes on.
void CSocketVM::OnError(int code)
{
    CKxLogger::Log(4, KX_WARNING, this, "CSocketVM::OnError", "line error %d", code);
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pPolled) {
        // The empty answer fails a read step, which is then retried by the script's own rules.
        m_pPolled->ParseReply(nullptr, 0);
        CountFailure();
    }
    m_pPolled = nullptr;
}
