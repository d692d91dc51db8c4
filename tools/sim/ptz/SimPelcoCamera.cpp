#include "tools/sim/ptz/SimPelcoCamera.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

namespace {
constexpr uint8_t kSync = 0xFF;

uint8_t Sum(const kit::Bytes& f, size_t checkAt)
{
    unsigned s = 0;
    for (size_t i = 1; i < checkAt; ++i) s += f[i];
    return static_cast<uint8_t>(s);
}
} // namespace

CSimPelcoCamera::CSimPelcoCamera(CSimPtzCamera& camera, uint8_t address, int zoomScale)
    : CSimPtzWire(camera), m_address(address), m_zoomScale(zoomScale > 0 ? zoomScale : 113)
{
}

double CSimPelcoCamera::PanFromValue(int value) { return WrapDegrees(value * 360.0 / 35999.0); }
int CSimPelcoCamera::ValueFromPan(double pan) { return static_cast<int>(std::lround(WrapDegrees(pan) * 35999.0 / 360.0)); }
double CSimPelcoCamera::TiltFromValue(int value) { return static_cast<int16_t>(value) * 360.0 / 35999.0; }
int CSimPelcoCamera::ValueFromTilt(double tilt)
{
    return static_cast<uint16_t>(static_cast<int16_t>(std::lround(tilt * 35999.0 / 360.0)));
}

uint8_t CSimPelcoCamera::GarbageByte(uint32_t random) const
{
    const auto b = static_cast<uint8_t>(random);
    return b == kSync ? 0x7E : b; // never a sync byte, so garbage cannot pass for an answer
}

kit::Bytes CSimPelcoCamera::Ack() const
{
    kit::Bytes a{kSync, m_address, 0x00, 0};
    a[3] = Sum(a, 3);
    return a;
}

kit::Bytes CSimPelcoCamera::Answer(uint8_t command2, int value) const
{
    kit::Bytes a{kSync, m_address, 0x00, command2, static_cast<uint8_t>((value >> 8) & 0xFF),
                 static_cast<uint8_t>(value & 0xFF), 0};
    a[6] = Sum(a, 6);
    return a;
}

int CSimPelcoCamera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    if (rx[0] != kSync) return 0;
    if (rx.size() < 7) return -1;
    if (rx[6] != Sum(rx, 6)) return 0;
    if (rx[1] != m_address) return 7; // another camera's frame: heard, not answered
    const uint8_t c1 = rx[2], c2 = rx[3];
    const int value = (rx[4] << 8) | rx[5];
    if (c1 & 0x80 || (c1 == 0 && (c2 & 0x01) == 0)) {
        // Motion: pan right 0x02 / left 0x04, tilt up 0x08 / down 0x10, zoom tele 0x20 / wide 0x40.
        const int pan = MoveDirection(c2 & 0x02, c2 & 0x04);
        m_camera.MovePan(pan, rx[4] / 63.0, now);
        const int tilt = MoveDirection(c2 & 0x08, c2 & 0x10);
        m_camera.MoveTilt(tilt, rx[5] / 63.0, now);
        const int zoom = MoveDirection(c2 & 0x20, c2 & 0x40);
        m_camera.MoveZoom(zoom, zoom ? 1.0 : 0.0, now);
        reply = Ack();
        return 7;
    }
    const PtzPosition pos = m_camera.Position();
    switch (c2) {
    case 0x2B:
    case 0x2D:
    case 0x2F:
    case 0x31:
    case 0x33:
        ++m_init;
        reply = Ack();
        break;
    case 0x4B:
        m_lastPan = value;
        m_camera.GotoPan(PanFromValue(value), now);
        reply = Ack();
        break;
    case 0x4D:
        m_lastTilt = value;
        m_camera.GotoTilt(TiltFromValue(value), now);
        reply = Ack();
        break;
    case 0x4F:
        m_lastZoom = value;
        m_camera.GotoZoom(static_cast<double>(value) / m_zoomScale, now);
        reply = Ack();
        break;
    case 0x51: reply = Answer(0x59, ValueFromPan(pos.pan)); break;
    case 0x53: reply = Answer(0x5B, ValueFromTilt(pos.tilt)); break;
    case 0x55: reply = Answer(0x5D, static_cast<int>(std::lround(pos.zoom * m_zoomScale))); break;
    default: reply = Ack(); break;
    }
    return 7;
}

} // namespace sim
