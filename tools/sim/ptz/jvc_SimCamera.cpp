/*
 * Plays one JVC camera on top of the shared head. ParseRequest cuts a frame by its fourth byte
 * and, if the address matches, sets a position, starts or stops a move, counts an init frame or
 * answers a query. Focus and the last raw values live here, as the head has no place for them.
 */
#include "tools/sim/ptz/jvc_SimCamera.h"

#include "drivers/ptz/jvc/JvcTks576.h"
#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

CSimJvcCamera::CSimJvcCamera(CSimPtzCamera& camera, uint8_t address) : CSimPtzWire(camera), m_address(address) {}

uint8_t CSimJvcCamera::GarbageByte(uint32_t random) const
{
    const auto b = static_cast<uint8_t>(random);
    // A garbage byte must not look like the acknowledgement, so that value is swapped for another.
    return b == tks576::kAck ? 0x5F : b;
}

int CSimJvcCamera::LastValue(uint8_t selector) const
{
    // -1 stands both for a selector out of range and for one that has not been set yet.
    return selector < 4 ? m_last[selector].load() : -1;
}

int CSimJvcCamera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    // rx[0] can be read without a size test because OnBytes calls this only while the buffer holds
    // bytes.
    if (rx[0] != 0xB1) {
        return 0;
    }
    if (rx.size() < 4) {
        return -1;
    }
    int len = 0;
    switch (rx[3]) {
    case 0x84: len = 8; break;
    case 0x83: len = 7; break;
    case 0x82: len = 6; break;
    case 0x81: len = 5; break;
    default: return 0;
    }
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    if (rx[1] != 0x01) {
        return 0;
    }
    if (rx[2] != m_address) {
        return len;
    }
    const PtzPosition pos = m_camera.Position();
    // The acknowledgement is the default, also for frames that match no branch below; a query
    // replaces it.
    reply = kit::Bytes{tks576::kAck};
    if (rx[3] == 0x84 && rx[4] == 0x43) {
        const uint8_t k = rx[5];
        // The value comes as two parts, the upper one weighted by 128: 02 10 in hex gives 256 + 16
        // = 272.
        const int v = (rx[6] << 7) + rx[7];
        // m_last has four entries, so a larger selector must not be used as an index.
        if (k < 4) {
            m_last[k] = v;
        }
        switch (k) {
        case tks576::kPan: m_camera.GotoPan(tks576::DecodePan(v), now); break;
        case tks576::kTilt: m_camera.GotoTilt(tks576::DecodeTilt(v), now); break;
        case tks576::kZoom: m_camera.GotoZoom(tks576::DecodeZoom(v), now); break;
        case tks576::kFocus: m_focus = tks576::DecodeFocus(v); break;
        default: break;
        }
    } else if (rx[3] == 0x82 && rx[4] == 0x03) {
        int v = 0;
        switch (rx[5]) {
        case tks576::kPan: v = tks576::EncodePan(static_cast<int>(std::lround(pos.pan))); break;
        case tks576::kTilt: v = tks576::EncodeTilt(static_cast<int>(std::lround(pos.tilt))); break;
        case tks576::kZoom: v = tks576::EncodeZoom(static_cast<int>(std::lround(pos.zoom))); break;
        default: v = tks576::EncodeFocus(m_focus.load()); break;
        }
        reply = tks576::BuildAnswer(v);
    } else if ((rx[3] == 0x83 || rx[3] == 0x82) && rx[4] == 0x45) {
        const uint8_t x = rx[5];
        // A six-byte frame ends at rx[5], so its speed is 0 rather than a byte read from beyond
        // it.
        const double s = rx[3] == 0x83 ? rx[6] : 0;
        switch (x) {
        // Speeds 16 to 31 map to 0 to 1, so 31 is full speed; the head raises the negative results
        // below 16 to 0.
        case 0x00: m_camera.MovePan(1, (s - 16) / 15.0, now); break;
        case 0x01: m_camera.MovePan(-1, (s - 16) / 15.0, now); break;
        case 0x02: m_camera.MovePan(0, 0, now); break;
        // Tilt grows downwards on this camera: direction 1 is up, toward 0.
        case 0x03: m_camera.MoveTilt(1, (s - 16) / 15.0, now); break;
        case 0x04: m_camera.MoveTilt(-1, (s - 16) / 15.0, now); break;
        case 0x05: m_camera.MoveTilt(0, 0, now); break;
        // Zoom speed has its own scale, where 3 is full speed.
        case 0x0C: m_camera.MoveZoom(1, s / 3.0, now); break;
        case 0x0D: m_camera.MoveZoom(-1, s / 3.0, now); break;
        case 0x0E: m_camera.MoveZoom(0, 0, now); break;
        default: break;
        }
    } else if (rx[3] == 0x81 && rx[4] == 0x1F) {
        ++m_init;
    }
    return len;
}

} // namespace sim
