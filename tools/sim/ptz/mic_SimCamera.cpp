/*
 * Plays one MIC1-300 camera on top of the shared head. ParseRequest reads length and address from
 * hex digits, verifies the check and then acts on the command letter. Position queries get their
 * own answer; other commands addressed to it are confirmed with their own letter, even if they
 * changed nothing.
 */
#include "tools/sim/ptz/mic_SimCamera.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "drivers/ptz/mic/Mic1300.h"
#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

CSimMicCamera::CSimMicCamera(CSimPtzCamera& camera, uint8_t address) : CSimPtzWire(camera), m_address(address) {}

uint8_t CSimMicCamera::GarbageByte(uint32_t random) const
{
    const auto b = static_cast<uint8_t>(random);
    return b == mic1300::kStart ? 0x0B : b;
}

int CSimMicCamera::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    if (rx[0] != mic1300::kStart) {
        return 0;
    }
    if (rx.size() < 5) {
        return -1;
    }
    // The length is two hex digits and counts the whole frame, check byte included: "14" means 20
    // bytes.
    const int len = mic1300::HexValue(rx.data() + 3, 2);
    if (len < mic1300::kMinFrame) {
        return 0;
    }
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    if (mic1300::Check(rx.data(), len - 1) != rx[static_cast<size_t>(len - 1)]) {
        return 0;
    }
    const int to = mic1300::HexValue(rx.data() + 1, 2);
    const uint8_t self = m_address.load();
    // Address 0 is accepted whatever the camera's own address is, and the answer still carries its
    // own.
    if ((to != self && to != 0) || rx[5] != '4') {
        return len;
    }
    const char letter = static_cast<char>(rx[6]);
    const uint8_t* d = rx.data() + 7;
    uint8_t from = self;
    const PtzPosition pos = m_camera.Position();
    switch (letter) {
    case 'O':
        reply = mic1300::BuildPositionAnswer(self, static_cast<int>(std::lround(pos.pan)),
                                             ptz::WrapAngle360(static_cast<int>(std::lround(pos.tilt))),
                                             static_cast<int>(std::lround(pos.zoom)));
        return len;
    case 'N':
        // A shorter frame lacks the full set of values, so it moves nothing, yet it is
        // acknowledged below.
        if (len >= 20) {
            m_camera.GotoPan(mic1300::DecodePan(mic1300::HexValue(d, 3)), now);
            m_camera.GotoTilt(ptz::SignedAngle(mic1300::DecodeTilt(mic1300::HexValue(d + 3, 3))), now);
            m_camera.GotoZoom(mic1300::DecodeZoom(mic1300::HexValue(d + 6, 3)), now);
        }
        break;
    case 'G':
        if (len >= 18) {
            const int b1 = mic1300::HexValue(d, 2);
            const int b2 = mic1300::HexValue(d + 4, 2);
            const int ps = mic1300::HexValue(d + 6, 2);
            const int ts = mic1300::HexValue(d + 8, 2);
            m_lastB2 = b2;
            m_wiper = (b2 & 0x40) ? 1 : 0;
            // For each axis one bit switches the move on and the bit below it picks the direction.
            // b1 = 0x0B pans +1, tilts up and stops zoom.
            m_camera.MovePan((b1 & 0x02) ? ((b1 & 0x01) ? 1 : -1) : 0, ps / 255.0, now);
            m_camera.MoveTilt((b1 & 0x08) ? ((b1 & 0x04) ? -1 : 1) : 0, ts / 255.0, now);
            m_camera.MoveZoom((b1 & 0x20) ? ((b1 & 0x10) ? -1 : 1) : 0, 1.0, now);
        }
        break;
    case 's': {
        const int next = mic1300::HexValue(d, 2);
        // The same address must come twice with no other between: 5, 7, 5 changes nothing, while
        // 5, 7, 7 takes 7. Frames with other letters do not reset the wait.
        if (m_pendingAddress == next) {
            m_address = static_cast<uint8_t>(next);
            from = static_cast<uint8_t>(next);
            m_pendingAddress = -1;
        } else {
            m_pendingAddress = next;
        }
        break;
    }
    case 'q': ++m_setup; break;
    default: break;
    }
    reply = mic1300::BuildFrame(from, letter, "", 'E');
    return len;
}

} // namespace sim
