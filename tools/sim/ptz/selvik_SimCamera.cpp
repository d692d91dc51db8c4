/*
 * Simulates several camera units that share one serial bus. ParseRequest takes one checked frame
 * from the front of the received bytes, answers discovery itself and passes other frames to Handle
 * for each unit in turn until one has filled the reply. Handle turns a frame into moves of that
 * unit's own camera head and into counters that tests read back through Unit.
 */
#include "tools/sim/ptz/selvik_SimCamera.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "drivers/ptz/selvik/SelvikFrames.h"
#include "core/base/KxLogger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

KX_BUILD_STAMP();

namespace sim {

CSimSelvikBus::CSimSelvikBus(CSimPtzCamera& firstCamera, const std::array<uint8_t, 5>& firstIdentity)
    : CSimPtzWire(firstCamera)
{
    AddUnit(firstCamera, firstIdentity);
}

int CSimSelvikBus::AddUnit(CSimPtzCamera& camera, const std::array<uint8_t, 5>& identity)
{
    SimSelvikUnit u;
    u.identity = identity;
    u.camera = &camera;
    m_units.push_back(u);
    return static_cast<int>(m_units.size()) - 1;
}

int CSimSelvikBus::UnitCount() const
{
    return static_cast<int>(m_units.size());
}

SimSelvikUnit CSimSelvikBus::Unit(int index) const
{
    return (index >= 0 && index < UnitCount()) ? m_units[static_cast<size_t>(index)] : SimSelvikUnit{};
}

void CSimSelvikBus::SetUnitAddress(int index, uint8_t address)
{
    if (index >= 0 && index < UnitCount()) {
        m_units[static_cast<size_t>(index)].address = address;
    }
}

// Returns -1 while the frame is incomplete, 0 when the bytes cannot be a frame, and otherwise the
// number of bytes used, even if nobody replies.
int CSimSelvikBus::ParseRequest(const kit::Bytes& rx, int64_t now, kit::Bytes& reply)
{
    if (rx.size() < 2) {
        return -1;
    }
    const int n = rx[1];
    if (n < 1 || n > selvik::kMaxN) {
        return 0;
    }
    // The count covers the type byte and its data; address, count and sum add three more, so a
    // count of 2 makes a 5-byte frame.
    const int len = n + 3;
    if (static_cast<int>(rx.size()) < len) {
        return -1;
    }
    if (selvik::Sum(rx.data(), len - 1) != rx[static_cast<size_t>(len - 1)]) {
        return 0;
    }
    const uint8_t* f = rx.data();
    // Handled before the unit loop so that only one unit replies. With several unaddressed units,
    // each needs its own discovery and assignment round.
    if (f[0] == 0 && f[2] == 0x10 && n >= 2 && f[3] == 0x08) {
        // Discovery: the first unit without an address answers.
        for (auto& u : m_units) {
            if (u.address == 0) {
                reply = selvik::BuildDiscoveryAnswer(u.identity.data());
                break;
            }
        }
        return len;
    }
    for (auto& u : m_units) {
        if (f[0] == 0 || f[0] == u.address) {
            Handle(u, f, n, now, reply);
            if (!reply.empty()) {
                break;
            }
        }
    }
    return len;
}

void CSimSelvikBus::Handle(SimSelvikUnit& u, const uint8_t* f, int n, int64_t now, kit::Bytes& reply)
{
    CSimPtzCamera& cam = *u.camera;
    cam.Update(now);
    const uint8_t type = f[2];
    const uint8_t* d = f + 3;
    const int dn = n - 1;
    if (type == 0x10 && f[0] == 0) {
        // The data is 0x04, the five identity bytes, the new address and 0x04. Units with another
        // identity keep their address.
        if (dn == 8 && d[0] == 0x04 && std::memcmp(d + 1, u.identity.data(), 5) == 0 && d[7] == 0x04) {
            u.address = d[6];
        } else if (dn >= 1 && d[0] == 0x20) {
            ++u.maintenance;
        }
        return;
    }
    if (f[0] != u.address || u.address == 0) {
        return;
    }
    if (type == 0x04 && dn == 1 && d[0] == 0x08) {
        const PtzPosition pos = cam.Position();
        reply = selvik::BuildPositionAnswer(u.address, static_cast<int>(std::lround(pos.pan)),
                                            static_cast<int>(std::lround(pos.tilt)), static_cast<int>(std::lround(pos.zoom)));
    } else if (type == 0x04 && dn == 10 && d[0] == 0x04 && d[1] == 0x01) {
        ++u.positionFrames;
        // Zoom is a signed 16-bit value, low byte first: -4236 gives 100 percent and 4332 gives 0.
        // A pan byte of 64 gives 270 degrees.
        const int zv = static_cast<int16_t>(d[8] | (d[9] << 8));
        cam.GotoPan(360.0 - d[2] * 360.0 / 256.0, now);
        cam.GotoTilt(90.0 - d[3] * 360.0 / 255.0, now);
        cam.GotoZoom(100.0 - (zv + 4236) * 100.0 / 8568.0, now);
    } else if (type == 0x02 && dn == 2 && d[0] == 0x10) {
        ++u.followUps;
    } else if (type == 0x02 && dn == 2) {
        const double speed = d[1] / 255.0;
        switch (d[0]) {
        case 0x01: cam.MovePan(1, speed, now); break;
        case 0x81: cam.MovePan(-1, speed, now); break;
        case 0x02: cam.MoveTilt(1, speed, now); break;
        case 0x82: cam.MoveTilt(-1, speed, now); break;
        default: break;
        }
    } else if (type == 0x01 && dn == 8) {
        u.lastText.assign(d, d + 8);
        if (std::memcmp(d, ":WFD9E", 6) == 0) {
            // The two characters after the prefix are hex digits: "80" is 128, which integer
            // division turns into 50 percent.
            u.iris = static_cast<int>(std::strtol(std::string(d + 6, d + 8).c_str(), nullptr, 16));
            cam.SetIris(u.iris * 100 / 255);
        } else if (std::memcmp(d, ":WFCBB", 6) == 0) {
            const std::string z(d + 6, d + 8);
            // Codes other than 99 and 9B give direction 0.
            u.zoomMove = z == "99" ? 1 : (z == "9B" ? -1 : 0);
            cam.MoveZoom(u.zoomMove, 1.0, now);
        }
    }
}

} // namespace sim
