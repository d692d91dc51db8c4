/*
 * Plays one American Dynamics camera on top of the shared head. ParseRequest finds the length from
 * the command byte, checks the sum and the address, then turns the frame into calls on the head or
 * a position answer. CSimPtzWire does the buffering and sends the reply.
 */
#include "tools/sim/ptz/ad_SimCamera.h"

#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

namespace {
// Length of a request by its command byte; 0 for none.
int RequestLength(uint8_t command)
{
    switch (command) {
    case ad::kQuery: return 3;
    case ad::kPosition: return 13;
    case ad::kMove: return 5;
    case ad::kPanStop:
    case ad::kTiltStop:
    case ad::kZoomIn:
    case ad::kZoomOut:
    case ad::kZoomStop: return 3;
    default: return 0;
    }
}
} // namespace

CSimADCamera::CSimADCamera(CSimPtzCamera& camera, uint8_t address) : CSimPtzWire(camera), m_address(address) {}

uint8_t CSimADCamera::GarbageByte(uint32_t random) const
{
    const auto b = static_cast<uint8_t>(random);
    // A garbage byte equal to the address would pass for an acknowledgement, so one bit of it is
    // flipped.
    return b == m_address ? static_cast<uint8_t>(b ^ 0x40) : b;
}

int CSimADCamera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    if (rx.size() < 2) {
        return -1;
    }
    const int len = RequestLength(rx[1]);
    if (len == 0) {
        return 0;
    }
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    // The whole frame, check included, must add up to 0 modulo 256: 01 and 02 need a third byte of
    // FD.
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) {
        sum += rx[static_cast<size_t>(i)];
    }
    if ((sum & 0xFF) != 0) {
        // Only the first byte is dropped, so a frame that starts later in the buffer can still be
        // found.
        return 0;
    }
    if (rx[0] != m_address) {
        return len; // another camera's request
    }
    const PtzPosition pos = m_camera.Position();
    switch (rx[1]) {
    case ad::kQuery: {
        // A full pan turn is 32767 counts, so 90 degrees gives 8191.75 and goes out as 8192.
        ad::Answer a;
        a.iris = static_cast<uint8_t>(m_iris.load());
        // The camera rounds its own counts.
        a.rawPan = static_cast<WORD>(std::lround(WrapDegrees(pos.pan) * 32767.0 / 360.0) % 32768);
        a.rawTilt = ad::EncodeTilt(static_cast<int>(std::lround(pos.tilt)));
        a.rawZoom = ad::EncodeZoom(static_cast<int>(std::lround(pos.zoom)));
        reply = ad::BuildAnswer(m_address, a);
        return len;
    }
    case ad::kPosition: {
        // The high byte comes first: 12 34 in hex is 0x1234.
        const WORD rawPan = static_cast<WORD>((rx[2] << 8) | rx[3]);
        const WORD rawTilt = static_cast<WORD>((rx[4] << 8) | rx[5]);
        const WORD rawZoom = static_cast<WORD>((rx[6] << 8) | rx[7]);
        m_lastTilt = rawTilt;
        m_iris = rx[10];
        m_camera.GotoPan(ad::DecodePan(rawPan), now);
        m_camera.GotoTilt(ptz::SignedAngle(ad::DecodeTilt(rawTilt)), now);
        m_camera.GotoZoom(ad::DecodeZoom(rawZoom), now);
        break;
    }
    case ad::kMove: {
        // The speed byte is a percentage, 50 giving 0.5; the head limits values above 100 to full
        // speed. An unknown direction byte moves nothing but is still acknowledged.
        const double speed = rx[3] / 100.0;
        if (rx[2] == ad::kPanRight || rx[2] == ad::kPanLeft) {
            m_camera.MovePan(rx[2] == ad::kPanRight ? 1 : -1, speed, now);
        } else if (rx[2] == ad::kTiltUp || rx[2] == ad::kTiltDown) {
            m_camera.MoveTilt(rx[2] == ad::kTiltUp ? 1 : -1, speed, now);
        }
        break;
    }
    case ad::kPanStop: m_camera.MovePan(0, 0, now); break;
    case ad::kTiltStop: m_camera.MoveTilt(0, 0, now); break;
    case ad::kZoomIn: m_camera.MoveZoom(1, 1, now); break;
    case ad::kZoomOut: m_camera.MoveZoom(-1, 1, now); break;
    // Only kZoomStop gets here, as RequestLength has turned away the commands not listed there.
    default: m_camera.MoveZoom(0, 0, now); break;
    }
    reply = kit::Bytes{m_address};
    return len;
}

} // namespace sim
