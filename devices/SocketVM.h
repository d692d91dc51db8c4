// The serial video matrix (8 inputs, 4 outputs, 12-byte frames) and its line, which
// polls up to 127 matrices round robin, each through a small script of request steps.
#pragma once

#include "devices/Device.h"
#include "devices/DeviceVM.h"
#include "devices/SocketRS232.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vm {

inline constexpr int kFrameSize = 12;
inline constexpr BYTE kFrameStart = 0x0C;
inline constexpr BYTE kFrameEnd = 0xF3;
inline constexpr BYTE kNone = 0x3F;
enum : BYTE { CMD_CONFIGURE = 0x00, CMD_SET_ROUTES = 0x14, CMD_READ_ROUTES = 0x95 };
enum : BYTE { REPLY_CONFIGURATION = 0x01, REPLY_ROUTES = 0x15 };

// A frame: 0x0C, command, 0, 0, address (little-endian), 4 data bytes, a check byte
// that makes all 12 bytes add up to 0 modulo 256, 0xF3.
void BuildFrame(BYTE command, uint16_t address, const BYTE data[4], BYTE out[kFrameSize]);
// A reply is taken only when it is 12 bytes with both marks, a good check byte and the
// polled address; command (bit 7 cleared) and data then out. 1/0.
int ReadReply(const BYTE* frame, int length, uint16_t address, BYTE* command, BYTE data[4]);

} // namespace vm

class CSocketVM;

class CDeviceVMs : public CDevice, public CDeviceVM
{
public:
    static constexpr int kInputs = 8;
    static constexpr int kOutputs = 4;
    static constexpr int kMaxSteps = 10;
    enum : int { STEP_CONFIGURE = 1, STEP_SET_ROUTES = 2, STEP_READ_ROUTES = 3 };
    enum : int { REQUEST_FRAME = 0, REQUEST_WAIT = 1 };

    CDeviceVMs();
    ~CDeviceVMs() override;

    // Queue and wake the line.
    int SetRoute(int input, int output) override;
    int CmdGetRoutes() override;

    // 0: nothing to do; 1 with kind REQUEST_FRAME (frame filled) or REQUEST_WAIT
    // (ask again after delay ms).
    int BuildRequest(BYTE* frame, int* delay, int* kind);
    // The answer to the current step (possibly empty); 1 when the step succeeded.
    int ParseReply(const BYTE* data, int length);

    void SetAddress(uint16_t address) { m_nAddress.store(address); }
    uint16_t GetAddress() const { return m_nAddress.load(); }
    bool IsScriptRunning() const { return m_script.position < m_script.count; }

private:
    struct Step
    {
        int type = 0;
        int delay = 0;
        int retries = 0;
        int tries = 0;
    };
    struct Script
    {
        int count = 0;
        int position = 0;
        int delayPending = 0;
        int lastSucceeded = 0;
        Step steps[kMaxSteps];
    };
    static Script MakeScript(std::initializer_list<Step> steps);
    void Advance(bool succeeded);
    int InputOf(BYTE value) const { return value < GetInputCount() ? value : -1; }

    // Line thread only, but for the atomics.
    Script m_script;
    int m_bInit = 0, m_bRead = 0, m_bSet = 0;
    int m_requested[kOutputs] = {-1, -1, -1, -1};
    BYTE m_config[4] = {};
    std::atomic<uint16_t> m_nAddress{0};
};

class CSocketVM : public CSocketRS232
{
public:
    static constexpr int kMaxMatrices = 127;
    static constexpr int kReadTimeoutMs = 50;

    CSocketVM();
    ~CSocketVM() override;

    static constexpr int kBaud = 9600;
    // kBaud 8N1 (in demo mode too), with the creation event.
    int Create(ISocketOwner* owner, const char* port);
    // Test seam: over any open connection (not owned).
    int CreateOn(ISocketOwner* owner, CConnectionRS232* connection);
    // 0 when 127 are attached or this one is; it gets the next address and the line wakes.
    int AttachDevice(CDeviceVMs* device);
    // Takes a matrix off the line (a matrix that goes away first).
    void DetachDevice(CDeviceVMs* device);
    int GetDeviceCount() const;
    int Run() override;
    int Stop() override;

protected:
    int OnIdle() override;
    void OnError(int code) override;
    void GetWriteData(BYTE* buffer, int* length) override;
    int OnWritten() override { return ST_READ; }
    void GetReadParams(int* count, int* timeoutMs) override;
    int OnRead(const BYTE* data, int length) override;
    int GetSleep(int* ms) override;
    std::string GetLineText(int ok) const override;

private:
    void SetRts(int on);

    mutable std::mutex m_mutex; // the matrix list and the poll state
    std::vector<CDeviceVMs*> m_devices;
    std::vector<int64_t> m_nextPoll; // monotonic ms; 0 = at once
    int m_nCurrent = 0;
    CDeviceVMs* m_pPolled = nullptr; // the matrix whose frame is on the wire
    int64_t m_nSleepMs = 1;
    BYTE m_frame[vm::kFrameSize] = {};
    std::atomic<int> m_nRun{1};
    bool m_bRtsWarned = false; // line thread only
};
