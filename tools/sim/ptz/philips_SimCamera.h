// A Philips G3 AutoDome on the wire: frames of 0x80 plus the count that follows, 7-bit
// data and a 7-bit sum. Position, iris and motion frames are not answered; the query
// is answered with the position (address low part first).
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <atomic>

namespace sim {

class CSimPG3Camera : public CSimPtzWire
{
public:
    // countsPerTurn: 128000 or 102400.
    CSimPG3Camera(CSimPtzCamera& camera, int address, int countsPerTurn = 128000);

    int LastTiltValue() const { return m_lastTilt.load(); }
    int IrisValue() const { return m_iris.load(); }
    int MotionFrames() const { return m_motion.load(); }

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;
    uint8_t GarbageByte(uint32_t random) const override { return static_cast<uint8_t>(random & 0x7F); }

private:
    int m_address;
    int m_counts;
    std::atomic<int> m_lastTilt{-1};
    std::atomic<int> m_iris{-1};
    std::atomic<int> m_motion{0};
};

} // namespace sim
