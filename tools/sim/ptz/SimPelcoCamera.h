// A Pelco-D camera on the wire: motion frames, the absolute-position extension and the
// position queries, answered from the simulated head. 4-byte acknowledgements, 7-byte
// query answers (0x59, 0x5B, 0x5D), each with the sync, the address and the sum.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

namespace sim {

class CSimPelcoCamera : public CSimPtzWire
{
public:
    CSimPelcoCamera(CSimPtzCamera& camera, uint8_t address, int zoomScale = 113);

    uint8_t Address() const { return m_address; }
    // Raw values of the last absolute moves (what the console sent).
    int LastPanValue() const { return m_lastPan.load(); }
    int LastTiltValue() const { return m_lastTilt.load(); }
    int LastZoomValue() const { return m_lastZoom.load(); }
    int InitFramesSeen() const { return m_init.load(); }

    // The head's pan in the camera's own sense from the console's value, and back.
    static double PanFromValue(int value);
    static int ValueFromPan(double pan);
    static double TiltFromValue(int value); // signed 16 bits: negative is up
    static int ValueFromTilt(double tilt);

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;
    uint8_t GarbageByte(uint32_t random) const override;

private:
    kit::Bytes Ack() const;
    kit::Bytes Answer(uint8_t command2, int value) const;

    uint8_t m_address;
    int m_zoomScale;
    std::atomic<int> m_lastPan{-1};
    std::atomic<int> m_lastTilt{-1};
    std::atomic<int> m_lastZoom{-1};
    std::atomic<int> m_init{0};
};

} // namespace sim
