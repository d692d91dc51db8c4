// The wire half every simulated PTZ make shares: it buffers the console's bytes, lets
// the make cut them into requests, and answers each one, unless told to stay silent
// or to answer garbage. A make implements ParseRequest only.
#pragma once

#include "tests/kit/SimHarness.h"
#include "tools/sim/ptz/SimPtzCamera.h"

#include <atomic>
#include <cstdint>

namespace sim {

enum class PtzFault {
    None,
    Silent,  // requests are taken but never answered
    Garbage, // every answer is replaced by random bytes of the same length
    Corrupt, // every answer goes out with its last byte flipped
};

class CSimPtzWire : public kit::SimModel
{
public:
    explicit CSimPtzWire(CSimPtzCamera& camera) : m_camera(camera) {}

    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;
    void OnIdle(kit::SimWire& wire) override { m_camera.Update(wire.NowMs()); }

    void SetFault(PtzFault fault) { m_fault.store(fault); }
    PtzFault GetFault() const { return m_fault.load(); }
    // Answers the next n requests with the fault, then goes back to normal.
    void SetFaultFor(PtzFault fault, int requests);
    // The request is heard back before the answer (a two-wire converter).
    void SetEcho(bool on) { m_echo.store(on); }

    int RequestCount() const { return m_requests.load(); }
    int AnsweredCount() const { return m_answered.load(); }
    int BadByteCount() const { return m_bad.load(); }
    CSimPtzCamera& Camera() { return m_camera; }

protected:
    // Looks at the bytes buffered so far. Returns > 0: a request of that many bytes was
    // taken (reply filled, empty for none); 0: the first byte starts no request (it is
    // dropped); < 0: more bytes are needed.
    virtual int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) = 0;
    // One byte of a garbage answer from a random value; makes keep their sync byte out.
    virtual uint8_t GarbageByte(uint32_t random) const { return static_cast<uint8_t>(random); }

    CSimPtzCamera& m_camera;

private:
    kit::Bytes m_rx;
    std::atomic<PtzFault> m_fault{PtzFault::None};
    std::atomic<int> m_faultCount{-1}; // -1: for ever
    std::atomic<bool> m_echo{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_bad{0};
    uint32_t m_seed = 12345;
};

} // namespace sim
