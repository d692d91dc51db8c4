// The relay and isolated-input card as the PCI-1762 driver sees it: two 8-bit ports per
// direction, bit and port writes, read-back of the outputs and a wait for an input
// event. Two backends: comedilib for a real board and a simulated card.
#pragma once

#include "platform/Event.h"
#include "platform/WinTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKxDioCard
{
public:
    // Every operation returns 0 on success, otherwise an error code for ErrorText.
    static constexpr int kErrNoDevice = 1;
    static constexpr int kErrBadHandle = 2;
    static constexpr int kErrBadArgument = 3;
    static constexpr int kErrTimeout = 4;
    static constexpr int kErrIo = 5;
    static constexpr int kErrNotEnabled = 6;
    static constexpr int kErrInjected = 100; // the simulated card's scripted failures

    virtual ~CKxDioCard() = default;

    // Opens board `deviceNumber`; a handle other than 0 on success.
    virtual int Open(int deviceNumber, DWORD* handle) = 0;
    virtual int Close(DWORD* handle) = 0;
    // Input events: type 1 is a change of any input. count is the events per signal.
    virtual int EnableEvent(DWORD handle, int type, int enabled, int count) = 0;
    // Waits up to ms for an input event; 0 when one came, kErrTimeout when none.
    virtual int CheckEvent(DWORD handle, WORD* type, int ms) = 0;
    virtual int WriteBit(DWORD handle, int port, int bit, int state) = 0;
    // Writes the bits of `mask` of an output port to those of `state`.
    virtual int WritePort(DWORD handle, int port, int mask, int state) = 0;
    virtual int ReadOutputPort(DWORD handle, int port, WORD* value) = 0;
    virtual int ReadInputPort(DWORD handle, int port, WORD* value) = 0;
    virtual std::string ErrorText(int code) = 0;

    // The backend new drivers get: the factory installed by SetFactory (demo mode,
    // tests), else the comedilib card.
    using Factory = std::function<std::unique_ptr<CKxDioCard>()>;
    static std::unique_ptr<CKxDioCard> CreateDefault();
    static void SetFactory(Factory factory);

    // Shared texts of the codes above.
    static std::string CommonText(int code);
};

// A real board through comedilib: board n is the device node /dev/comedi<n>, its first
// digital-input and digital-output subdevices the two directions. Input events are
// found by polling the inputs every millisecond.
class CKxDioCardComedi : public CKxDioCard
{
public:
    CKxDioCardComedi();
    ~CKxDioCardComedi() override;

    int Open(int deviceNumber, DWORD* handle) override;
    int Close(DWORD* handle) override;
    int EnableEvent(DWORD handle, int type, int enabled, int count) override;
    int CheckEvent(DWORD handle, WORD* type, int ms) override;
    int WriteBit(DWORD handle, int port, int bit, int state) override;
    int WritePort(DWORD handle, int port, int mask, int state) override;
    int ReadOutputPort(DWORD handle, int port, WORD* value) override;
    int ReadInputPort(DWORD handle, int port, WORD* value) override;
    std::string ErrorText(int code) override;

    // The node board n would use.
    static std::string DevicePath(int deviceNumber);
    // True when comedilib was linked in.
    static bool IsAvailable();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The simulated card: records every call, serves scripted inputs, injects failures
// and offers a real, short, wakeable event wait.
class CKxDioCardSim : public CKxDioCard
{
public:
    enum Op
    {
        OP_OPEN,
        OP_CLOSE,
        OP_ENABLE_EVENT,
        OP_CHECK_EVENT,
        OP_WRITE_BIT,
        OP_WRITE_PORT,
        OP_READ_OUTPUT,
        OP_READ_INPUT,
        OP_COUNT
    };

    struct Call
    {
        Op op;
        int a = 0; // port, device number, event type...
        int b = 0; // bit, mask, enabled...
        int c = 0; // state, count...
        int result = 0;
    };

    CKxDioCardSim();
    ~CKxDioCardSim() override;

    int Open(int deviceNumber, DWORD* handle) override;
    int Close(DWORD* handle) override;
    int EnableEvent(DWORD handle, int type, int enabled, int count) override;
    int CheckEvent(DWORD handle, WORD* type, int ms) override;
    int WriteBit(DWORD handle, int port, int bit, int state) override;
    int WritePort(DWORD handle, int port, int mask, int state) override;
    int ReadOutputPort(DWORD handle, int port, WORD* value) override;
    int ReadInputPort(DWORD handle, int port, WORD* value) override;
    std::string ErrorText(int code) override;

    // Script: the 16 input levels (port 0 in bits 0..7); a change raises an input event
    // when events are enabled.
    void SetInputs(WORD levels);
    WORD GetInputs() const;
    // The relays as the card holds them (port 0 in bits 0..7).
    void SetOutputs(WORD levels);
    WORD GetOutputs() const;
    // Boards that exist (Open of another number fails); every number when empty.
    void SetPresentBoards(std::vector<int> boards);

    // Failure injection: the next `times` calls of op fail (times < 0: until cleared).
    void FailNext(Op op, int times = 1, int code = kErrInjected);
    void ClearFailures();

    std::vector<Call> GetCalls() const;
    std::vector<Call> GetCalls(Op op) const;
    void ClearCalls();
    int IsOpen() const;
    int EventsEnabled() const;

private:
    int Record(Op op, int a, int b, int c, int result);
    int Injected(Op op); // under m_mutex
    int CheckHandle(DWORD handle) const; // under m_mutex

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<int> m_present;
    int m_failTimes[OP_COUNT] = {};
    int m_failCode[OP_COUNT] = {};
    DWORD m_handle = 0;
    int m_eventsEnabled = 0;
    int m_eventPending = 0;
    WORD m_inputs = 0;
    WORD m_outputs = 0;
    plat::Event m_wake{false, false};
};
