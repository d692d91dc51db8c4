/*
 * Simulates one camera whose command frames carry no address. ParseRequest tells addressed frames
 * from commands by the top bit of the first byte: a select frame sets or clears m_selected, and
 * later commands move the head only while it is set. It returns -1 to wait for more bytes, 0 for
 * bytes it does not recognise, or the length used.
 */
#include "tools/sim/ptz/vicon_SimCamera.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "drivers/ptz/vicon/ViconS2000.h"
#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

CSimViconCamera::CSimViconCamera(CSimPtzCamera& camera, uint8_t address) : CSimPtzWire(camera), m_address(address) {}

int CSimViconCamera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    // The address travels as two nibbles: 0x25 is selected by 0x82 0x55 and queried by 0x82 0x05.
    const uint8_t hi = static_cast<uint8_t>(0x80 + (m_address >> 4));
    if (rx[0] & 0x80) {
        if (rx.size() < 2) {
            return -1;
        }
        const bool mine = rx[0] == hi;
        if ((rx[1] & 0xF0) == 0x50) {
            // Selecting another camera deselects this one.
            m_selected = mine && (rx[1] & 0x0F) == (m_address & 0x0F);
            if (m_selected) {
                reply = kit::Bytes{rx[0], rx[1]};
            }
            return 2;
        }
        if ((rx[1] & 0xF0) == 0x00) {
            if (mine && rx[1] == (m_address & 0x0F)) {
                const PtzPosition pos = m_camera.Position();
                reply = vicon::BuildAnswer(static_cast<int>(std::lround(pos.pan)),
                                           ptz::WrapAngle360(static_cast<int>(std::lround(pos.tilt))),
                                           static_cast<int>(std::lround(pos.zoom)));
            }
            return 2;
        }
        return 0;
    }
    if (rx.size() < 5) {
        return -1;
    }
    int len = 8;
    // Five bytes are needed to tell the nine-byte position frame from the eight-byte ones.
    if (rx[0] == 0 && rx[1] == 0 && rx[2] == 0 && rx[3] == 0 && rx[4] == 0x17) {
        len = 9;
    }
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    // The frame is for another camera: it is consumed without a reply so that parsing stays in
    // step.
    if (!m_selected) {
        return len;
    }
    const uint8_t* b = rx.data();
    if (len == 9) {
        // Pan is in half degrees: b[5] = 22 and b[6] = 0x40 give 176 + 4 = 180, or 90 degrees.
        // Tilt counts half degrees down from 90, and a zoom of 176 is 100 percent.
        const int p = ((b[5] & 0x7F) << 3) + ((b[6] >> 4) & 7);
        const int t = ((b[6] << 4) & 0xFF) + ((b[7] >> 3) & 0x0F);
        const int z = (b[8] & 0x7F) + ((b[7] & 3) << 7);
        m_lastTilt = t;
        m_camera.GotoPan(p * 360.0 / 720.0, now);
        m_camera.GotoTilt(90.0 - t * 95.0 / 190.0, now);
        m_camera.GotoZoom(z * 100.0 / 176.0, now);
    } else if (b[4] == 0x13 && b[0] == 0) {
        ++m_init;
    } else if ((b[0] & 0x02) && (b[1] & 0x01)) {
        // High part 7 and low part 127 give 1023, full speed.
        const double ps = ((b[4] & 0x0F) * 128 + (b[5] & 0x7F)) / 1023.0;
        const double ts = ((b[6] & 0x0F) * 128 + (b[7] & 0x7F)) / 1023.0;
        m_camera.MovePan(MoveDirection(b[0] & 0x20, b[0] & 0x40), ps, now);
        m_camera.MoveTilt(MoveDirection(b[0] & 0x10, b[0] & 0x08), ts, now);
        m_camera.MoveZoom(MoveDirection(b[1] & 0x20, b[1] & 0x40), 1.0, now);
    } else {
        return 0;
    }
    reply = kit::Bytes{0x06};
    return len;
}

} // namespace sim
