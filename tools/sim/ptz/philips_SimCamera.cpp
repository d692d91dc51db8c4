/*
 * Plays one Philips G3 camera on top of the shared head. ParseRequest checks length, check byte
 * and address, then tells frames apart by length and type byte together, since 0x0A comes in two
 * lengths. Only the position query fills a reply; the rest are carried out silently.
 */
#include "tools/sim/ptz/philips_SimCamera.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "drivers/ptz/philips/PhilipsG3.h"
#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

// Keeps 14 address bits; a counts value other than 102400 becomes 128000.
CSimPG3Camera::CSimPG3Camera(CSimPtzCamera& camera, int address, int countsPerTurn)
    : CSimPtzWire(camera), m_address(address & 0x3FFF), m_counts(countsPerTurn == 102400 ? 102400 : 128000)
{
}

int CSimPG3Camera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    if ((rx[0] & 0x80) == 0) {
        return 0;
    }
    // The low seven bits hold the length less one, so 0x86 starts a 7-byte frame.
    const int len = (rx[0] & 0x7F) + 1;
    if (len < 5 || len > pg3ad::kMaxFrame) {
        return 0;
    }
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    if (pg3ad::Check(rx.data(), len - 1) != rx[static_cast<size_t>(len - 1)]) {
        return 0;
    }
    if (rx[1] != pg3ad::AddressHigh(m_address) || rx[2] != pg3ad::AddressLow(m_address)) {
        return len;
    }
    const pg3ad::PanScale scale = m_counts == 102400 ? pg3ad::PanScale::Counts102400 : pg3ad::PanScale::Counts128000;
    const PtzPosition pos = m_camera.Position();
    const uint8_t* b = rx.data();
    if (len == 7 && b[3] == 0x0C) {
        reply = pg3ad::BuildAnswer(m_address, pg3ad::PanToCounts(static_cast<int>(std::lround(pos.pan)), scale),
                                   ptz::WrapAngle360(static_cast<int>(std::lround(pos.tilt))),
                                   static_cast<int>(std::lround(pos.zoom)));
    } else if (len == 17 && b[3] == 0x0A) {
        // Joins 3 + 7 + 7 bits into a pan count of up to 131071.
        const int c = ((b[4] & 7) << 14) + (b[5] << 7) + b[6];
        const int t = ((b[7] & 1) << 14) + (b[8] << 7) + b[9];
        const int z = ((b[12] >> 2) & 1) + (b[13] << 1);
        m_lastTilt = t;
        m_camera.GotoPan(pg3ad::CountsToPan(c, scale), now);
        // Maps 0 to 27075 onto -5 to 90 degrees.
        m_camera.GotoTilt(t * 95.0 / 27075.0 - 5.0, now);
        // Zoom runs backwards on the wire: 0 is 100 percent, 127 is 50 and 254 is 0.
        m_camera.GotoZoom(100.0 - z * 100.0 / 254.0, now);
    } else if (len == 18 && b[3] == 0x0A) {
        const int i = ((b[12] - 0x14) & 1) + (b[15] << 1);
        m_iris = i;
        m_camera.SetIris(i * 100 / 17);
    } else if (len == 8 && b[3] == 0x05) {
        ++m_motion;
        const int d = b[6];
        const double ts = (b[4] & 0x0F) / 15.0;
        const double ps = ((b[5] >> 3) & 0x0F) / 15.0;
        // Each motion frame sets all three axes, so an axis without a bit stops: d = 0x0A pans -1,
        // tilts up and halts zoom.
        m_camera.MovePan(MoveDirection(d & 0x01, d & 0x02), ps, now);
        m_camera.MoveTilt(MoveDirection(d & 0x08, d & 0x04), ts, now);
        m_camera.MoveZoom(MoveDirection(d & 0x20, d & 0x10), 1.0, now);
    }
    return len;
}

} // namespace sim
