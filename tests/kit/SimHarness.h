// Device simulators for tests and ovra-sim: a model sees the bytes the console sends
// and answers on the wire; the harness runs it on its own thread on the master side of
// a pty (or on any open port descriptor).
#pragma once

#include "platform/Event.h"
#include "tests/kit/PtyPair.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kit {

class PtyPair;
using Bytes = std::vector<uint8_t>;

// What a model can do on the wire.
class SimWire
{
public:
    virtual ~SimWire() = default;
    virtual void Send(const Bytes& bytes) = 0;
    // Real milliseconds since the harness started.
    virtual int64_t NowMs() const = 0;
};

class SimModel
{
public:
    virtual ~SimModel() = default;
    // Bytes as they arrive (any chunking).
    virtual void OnBytes(const uint8_t* data, size_t n, SimWire& wire) = 0;
    // About every 10 ms, for models that talk on their own.
    virtual void OnIdle(SimWire& wire) { (void)wire; }
};

class SimHarness
{
public:
    SimHarness(int fd, SimModel& model); // fd not owned
    SimHarness(PtyPair& pty, SimModel& model);
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    bool Start();
    void Stop();
    bool IsRunning() const { return m_running.load(); }

    // The bytes received, the latest ReceivedLimit() of them (a simulator may run for
    // days); the count covers them all.
    Bytes Received() const;
    size_t ReceivedCount() const;
    void SetReceivedLimit(size_t bytes);
    size_t ReceivedLimit() const;
    // Waits (real time) until at least n bytes arrived.
    bool WaitReceived(size_t n, int timeoutMs) const;
    // Sends from the test thread.
    void Inject(const Bytes& bytes);
    // Runs f with the model's lock held (the harness thread is not inside the model).
    void WithModel(const std::function<void()>& f);

private:
    class Wire;
    void Run();

    int m_fd;
    SimModel& m_model;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    plat::Event m_stop{true, false};
    mutable std::mutex m_modelMutex;
    mutable std::mutex m_rxMutex;
    mutable std::condition_variable m_rxCv;
    Bytes m_received;
    size_t m_receivedTotal = 0;
    size_t m_receivedLimit = 1u << 20;
    int64_t m_start = 0;
};

// A simulated device that can be pulled and put back: its harness goes with its pty,
// which stays behind the same path.
struct ReplugSim
{
    ReplugPty port;
    SimModel& model;
    std::unique_ptr<SimHarness> sim;

    ReplugSim(const std::string& path, SimModel& m) : port(path), model(m) {}
    bool Start()
    {
        sim = std::make_unique<SimHarness>(*port.Pty(), model);
        return sim->Start();
    }
    void Pull()
    {
        if (sim)
            sim->Stop();
        sim.reset();
        port.Pull();
    }
    bool PutBack() { return port.PutBack() && Start(); }
    // The harness stops, the pty stays.
    void Stop()
    {
        if (sim)
            sim->Stop();
    }
};

// One multi-drop frame around payload; flag 1 = written by the master.
Bytes MdFrame(const Bytes& payload, int flag);

// Multi-drop device model: frames the console's requests and answers each one.
class MdSimModel : public SimModel
{
public:
    // A master request (direction bit set, good check byte). Fill reply with the reply
    // payload (address first) and return true to answer.
    virtual bool OnRequest(const uint8_t* payload, int length, Bytes& reply) = 0;

    void OnBytes(const uint8_t* data, size_t n, SimWire& wire) override;
    // The transceiver hears its own bus: the request comes back before the reply.
    // Set and read by the test while the harness thread runs.
    void SetEcho(bool on) { m_echo.store(on); }
    int RequestCount() const { return m_requests.load(); }
    int BadFrameCount() const { return m_bad.load(); }

private:
    Bytes m_rx;
    std::atomic<bool> m_echo{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_bad{0};
};

// Answers every request for its addresses (all when empty) with the request payload.
class MdEchoModel : public MdSimModel
{
public:
    explicit MdEchoModel(std::vector<int> addresses = {}) : m_addresses(std::move(addresses)) {}
    bool OnRequest(const uint8_t* payload, int length, Bytes& reply) override;

private:
    std::vector<int> m_addresses;
};

// Scripted exchanges: when the bytes received so far end with an expected request,
// its reply is sent. Exchanges are used in order; each once.
class ScriptModel : public SimModel
{
public:
    void Expect(const Bytes& request, const Bytes& reply);
    void OnBytes(const uint8_t* data, size_t n, SimWire& wire) override;
    size_t Remaining() const { return m_steps.size() - m_next; }
    // Bytes kept while waiting for the next request: never more than that request needs.
    size_t Buffered() const { return m_rx.size(); }

private:
    struct Step
    {
        Bytes request;
        Bytes reply;
    };
    std::vector<Step> m_steps;
    size_t m_next = 0;
    Bytes m_rx;
};

} // namespace kit
