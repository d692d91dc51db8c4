/*
 * Chooses the card backend for new drivers, turns error codes into text and implements the
 * simulated card. The simulation keeps inputs and outputs as 16-bit words with port 0 in the low
 * byte, and its state is shared between driver and script calls under m_mutex. A driver call
 * generally checks the handle and arguments, then asks for an injected failure, then acts and
 * records the outcome. SetInputs drives the event path: it marks an event pending and wakes a
 * CheckEvent that is waiting on m_wake.
 */
#include "drivers/pci1762/KxDioCard.h"

#include "core/base/KxLogger.h"

#include <algorithm>

KX_BUILD_STAMP();

namespace {

std::mutex g_factoryMutex;
CKxDioCard::Factory g_factory;

// Keeps the shift port * 8 at 0 or 8, inside the 16-bit words.
bool ValidPort(int port)
{
    return port == 0 || port == 1;
}

} // namespace

std::unique_ptr<CKxDioCard> CKxDioCard::CreateDefault()
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory is copied under the lock and called after its release, so a factory that
        // itself calls SetFactory or CreateDefault does not deadlock.
        factory = g_factory;
    }
    if (factory)
    {
        // A factory may return null to decline; the comedilib card is then used.
        if (auto card = factory())
            return card;
    }
    return std::make_unique<CKxDioCardComedi>();
}

// Passing an empty function brings back the comedilib default. Cards already created are not
// affected.
void CKxDioCard::SetFactory(Factory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::string CKxDioCard::CommonText(int code)
{
    switch (code)
    {
    case 0: return "no error";
    case kErrNoDevice: return "no such board";
    case kErrBadHandle: return "invalid board handle";
    case kErrBadArgument: return "invalid port or bit";
    case kErrTimeout: return "no event within the time";
    case kErrIo: return "board input/output failed";
    case kErrNotEnabled: return "events are not enabled";
    case kErrInjected: return "simulated failure";
    // Codes outside the list still give a text, for example "error 42".
    default: return "error " + std::to_string(code);
    }
}

// ---------------------------------------------------------------------------
// Simulated card

CKxDioCardSim::CKxDioCardSim() = default;
CKxDioCardSim::~CKxDioCardSim() = default;

// Needs m_mutex held by the caller. It hands the result back so that an operation can log and
// return in one statement.
int CKxDioCardSim::Record(Op op, int a, int b, int c, int result)
{
    m_calls.push_back(Call{op, a, b, c, result});
    return result;
}

int CKxDioCardSim::Injected(Op op)
{
    // A positive count runs down by one per failure: after FailNext with times 2, two calls fail
    // and the third goes through. A negative count is left alone and fails until cleared.
    if (m_failTimes[op] == 0)
        return 0;
    if (m_failTimes[op] > 0)
        --m_failTimes[op];
    return m_failCode[op];
}

int CKxDioCardSim::CheckHandle(DWORD handle) const
{
    // While closed, m_handle is 0, so the test for 0 keeps a zero handle from matching it.
    return (handle != 0 && handle == m_handle) ? 0 : kErrBadHandle;
}

int CKxDioCardSim::Open(int deviceNumber, DWORD* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An injected failure is taken before the arguments are checked here, unlike in the other
    // operations.
    int rc = Injected(OP_OPEN);
    if (rc == 0 && !handle)
        rc = kErrBadArgument;
    // An empty list means that any device number is accepted.
    if (rc == 0 && !m_present.empty() &&
        std::find(m_present.begin(), m_present.end(), deviceNumber) == m_present.end())
        rc = kErrNoDevice;
    if (rc == 0)
    {
        // The low byte of the device number goes above bit 15, so board 3 gets 0x31762. The
        // constant part keeps the handle from being 0.
        m_handle = 0x1762u + static_cast<DWORD>(deviceNumber & 0xFF) * 0x10000u;
        *handle = m_handle;
        m_eventsEnabled = 0;
        m_eventPending = 0;
    }
    return Record(OP_OPEN, deviceNumber, 0, 0, rc);
}

int CKxDioCardSim::Close(DWORD* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = handle ? CheckHandle(*handle) : kErrBadArgument;
    // An injected failure leaves the board open and the caller's handle valid, so the close can be
    // tried again.
    if (rc == 0)
        rc = Injected(OP_CLOSE);
    if (rc == 0)
    {
        m_handle = 0;
        m_eventsEnabled = 0;
        *handle = 0;
    }
    return Record(OP_CLOSE, 0, 0, 0, rc);
}

int CKxDioCardSim::EnableEvent(DWORD handle, int type, int enabled, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = CheckHandle(handle);
    if (rc == 0)
        rc = Injected(OP_ENABLE_EVENT);
    if (rc == 0)
    {
        m_eventsEnabled = enabled ? 1 : 0;
        // Enabling and disabling both drop a pending event, so a change from before the call is
        // not reported after it.
        m_eventPending = 0;
    }
    return Record(OP_ENABLE_EVENT, type, enabled, count, rc);
}

int CKxDioCardSim::CheckEvent(DWORD handle, WORD* type, int ms)
{
    // Round 0 looks for an event that is already pending, and round 1 looks again after a wake.
    // The mutex is released between them, since SetInputs needs it to raise the event. A wake that
    // finds nothing pending ends as kErrTimeout.
    for (int round = 0; round < 2; ++round)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            int rc = CheckHandle(handle);
            if (rc == 0)
                rc = Injected(OP_CHECK_EVENT);
            if (rc == 0 && !m_eventsEnabled)
                rc = kErrNotEnabled;
            if (rc != 0)
                return Record(OP_CHECK_EVENT, ms, 0, 0, rc);
            if (m_eventPending)
            {
                // Pending is a flag and not a count, so several input changes before this point
                // are reported as one event.
                m_eventPending = 0;
                if (type)
                    *type = 1;
                return Record(OP_CHECK_EVENT, ms, 0, 0, 0);
            }
        }
        // Time-outs are not recorded: the worker checks every millisecond.
        if (round == 0 && !m_wake.Wait(ms > 0 ? ms : 0))
            return kErrTimeout;
    }
    return kErrTimeout;
}

int CKxDioCardSim::WriteBit(DWORD handle, int port, int bit, int state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = CheckHandle(handle);
    // Bad arguments are rejected before Injected runs, so they do not use up a scripted failure.
    if (rc == 0 && (!ValidPort(port) || bit < 0 || bit > 7))
        rc = kErrBadArgument;
    if (rc == 0)
        rc = Injected(OP_WRITE_BIT);
    if (rc == 0)
    {
        // Port 1, bit 3 is bit 11 of the word, mask 0x0800.
        WORD m = static_cast<WORD>(1u << (port * 8 + bit));
        m_outputs = static_cast<WORD>(state ? (m_outputs | m) : (m_outputs & ~m));
    }
    return Record(OP_WRITE_BIT, port, bit, state, rc);
}

int CKxDioCardSim::WritePort(DWORD handle, int port, int mask, int state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = CheckHandle(handle);
    if (rc == 0 && !ValidPort(port))
        rc = kErrBadArgument;
    if (rc == 0)
        rc = Injected(OP_WRITE_PORT);
    if (rc == 0)
    {
        WORD m = static_cast<WORD>((mask & 0xFF) << (port * 8));
        WORD s = static_cast<WORD>((state & 0xFF) << (port * 8));
        // Bits outside the mask keep their value. With outputs 0xFFFF, port 1, mask 0x0F and state
        // 0x05, the result is 0xF5FF.
        m_outputs = static_cast<WORD>((m_outputs & ~m) | (s & m));
    }
    return Record(OP_WRITE_PORT, port, mask & 0xFF, state & 0xFF, rc);
}

int CKxDioCardSim::ReadOutputPort(DWORD handle, int port, WORD* value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = CheckHandle(handle);
    if (rc == 0 && (!ValidPort(port) || !value))
        rc = kErrBadArgument;
    if (rc == 0)
        rc = Injected(OP_READ_OUTPUT);
    // The value is written on success alone; after an error the caller's variable is unchanged.
    if (rc == 0)
        *value = static_cast<WORD>((m_outputs >> (port * 8)) & 0xFF);
    return Record(OP_READ_OUTPUT, port, 0, 0, rc);
}

int CKxDioCardSim::ReadInputPort(DWORD handle, int port, WORD* value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = CheckHandle(handle);
    if (rc == 0 && (!ValidPort(port) || !value))
        rc = kErrBadArgument;
    if (rc == 0)
        rc = Injected(OP_READ_INPUT);
    if (rc == 0)
        *value = static_cast<WORD>((m_inputs >> (port * 8)) & 0xFF);
    return Record(OP_READ_INPUT, port, 0, 0, rc);
}

std::string CKxDioCardSim::ErrorText(int code)
{
    return CommonText(code);
}

void CKxDioCardSim::SetInputs(WORD levels)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the same levels again raises no event. With events disabled the levels are
        // stored without one.
        if (levels != m_inputs && m_eventsEnabled)
        {
            m_eventPending = 1;
            wake = true;
        }
        m_inputs = levels;
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    if (wake)
        m_wake.Set();
}

WORD CKxDioCardSim::GetInputs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs;
}

// Overwrites the relay word directly, without an open board and without an entry in the call list.
void CKxDioCardSim::SetOutputs(WORD levels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputs = levels;
}

WORD CKxDioCardSim::GetOutputs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs;
}

void CKxDioCardSim::SetPresentBoards(std::vector<int> boards)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = std::move(boards);
}

void CKxDioCardSim::FailNext(Op op, int times, int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any count still left for this operation; times 0 turns its failures off.
    m_failTimes[op] = times;
    m_failCode[op] = code;
}

void CKxDioCardSim::ClearFailures()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing the counts is enough, because Injected looks at the code only when the count is not
    // 0.
    for (int i = 0; i < OP_COUNT; ++i)
        m_failTimes[i] = 0;
}

std::vector<CKxDioCardSim::Call> CKxDioCardSim::GetCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can walk through it while another thread goes on recording.
    return m_calls;
}

std::vector<CKxDioCardSim::Call> CKxDioCardSim::GetCalls(Op op) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Call> out;
    for (const Call& c : m_calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

void CKxDioCardSim::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

int CKxDioCardSim::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle != 0;
}

int CKxDioCardSim::EventsEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsEnabled;
}
