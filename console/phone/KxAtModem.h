// A voice modem on a serial port, driven by AT commands: voice mode (AT+FCLASS=8),
// 8-bit linear audio at 8 kHz (AT+VSM=1,8000), off hook (AT+VLS=1), dial (ATDT), the
// sound sent after AT+VTX with DLE shielding, DTMF keys reported as DLE codes.
#pragma once

#include "console/phone/KxLineApi.h"
#include "core/base/KxThread.h"
#include "core/net/KxConnection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr uint8_t kDLE = 0x10;
inline constexpr uint8_t kETX = 0x03;

// What the modem says: result lines and DLE-shielded event codes. Bytes may arrive in
// any pieces; an overlong line is dropped whole.
struct KxAtToken
{
    enum Kind { Line, Event } kind = Line;
    std::string text; // Line
    char code = 0;    // Event: the byte after DLE ('5', '#', 'b', 'd', ETX...)
    bool operator==(const KxAtToken& o) const { return kind == o.kind && text == o.text && code == o.code; }
};

class CKxAtReader
{
public:
    static constexpr size_t kMaxLine = 256;
    void Feed(const uint8_t* data, size_t n, std::vector<KxAtToken>& out);
    int Overflows() const { return m_overflows; }
    void Reset();

private:
    std::string m_line;
    bool m_dle = false;
    bool m_skip = false; // inside a line that grew too long
    int m_overflows = 0;
};

enum class KxAtResult { None, Ok, Error, Connect, Vcon, Busy, NoCarrier, NoDialtone, NoAnswer, Ring };
KxAtResult KxClassifyAtLine(const std::string& line);

// Our own framing of 16-bit samples for the modem: 8-bit unsigned, DLE doubled.
void KxAtEncodeAudio(const int16_t* samples, size_t n, std::vector<uint8_t>& out);

class CKxAtModem : public CKxLineDevice
{
public:
    static constexpr int64_t kReplyLimitMs = 10000;

    explicit CKxAtModem(std::string port, int baud = 115200);
    ~CKxAtModem() override;

    std::string Name() const override;
    LONG Open(IKxLineEvents* events) override;
    void Close() override;
    LONG MakeCall(DWORD requestId, const std::string& number) override;
    LONG Drop(DWORD requestId) override;
    void Deallocate() override;
    LONG MonitorDigits(bool on) override;
    KxAudioSinkPtr AudioOut() override;

    // The audio path's side (the sink calls these).
    bool QueueAudio(const int16_t* samples, size_t n, plat::Event* abort);
    bool WaitAudioPlayed(plat::Event* abort);
    void DropAudio();

private:
    class CModemPort : public CConnectionRS232
    {
    public:
        int Write(const BYTE* buffer, int length, int timeoutMs) override { return CommWrite(buffer, length, timeoutMs); }

    protected:
        // A modem listens only while DTR is up.
        void OnOpened() override { Lines()->Raise(plat::kLineDTR | plat::kLineRTS); }
    };
    class CWorker : public CKxThread
    {
    public:
        explicit CWorker(CKxAtModem* m) : m_modem(m) {}

    protected:
        unsigned ThreadProc() override;

    private:
        CKxAtModem* m_modem;
    };
    enum class Phase { Idle, Setup, Dialing, Ringing, StartVtx, Streaming, EndVtx, Hanging };
    struct Job
    {
        bool drop;
        DWORD id;
        std::string number;
    };

    void Run(plat::Event* stop);
    void OnToken(const KxAtToken& t);
    void OnResult(KxAtResult r, const std::string& line);
    void Send(const std::string& command);
    void SendRaw(const uint8_t* data, size_t n);
    void StartJobs();
    void EndCall(LONG dropResult);
    void AbandonCall();
    void FailDial(LONG code);
    void PumpAudio();

    std::string m_portName;
    int m_baud;
    CModemPort m_port;
    CWorker m_worker{this};
    IKxLineEvents* m_events = nullptr;
    CKxAtReader m_reader;
    plat::Event m_wake{false, false};

    // Worker-thread state.
    Phase m_phase = Phase::Idle;
    std::vector<std::string> m_setup;
    size_t m_step = 0;
    DWORD m_callId = 0;
    bool m_callReplied = false;
    DWORD m_dropId = 0;
    bool m_dropping = false;
    int64_t m_deadline = -1;
    int64_t m_pumpAt = -1; // when the next sound goes out, -1 when nothing waits

    // Shared with the requesting and the playing threads.
    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    std::deque<uint8_t> m_tx;
    int64_t m_playEnd = 0; // on the clock: when the sound sent so far has been heard
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_inCall{false};
    std::atomic<bool> m_monitor{false};
    plat::Event m_space{false, false};
    plat::Event m_sent{false, false};
    KxAudioSinkPtr m_sink;
};

// The line service of AT voice modems on these ports ("COMn" or device paths), in order.
std::shared_ptr<CKxLineService> KxMakeAtLineService(const std::vector<std::string>& ports, int baud = 115200);
