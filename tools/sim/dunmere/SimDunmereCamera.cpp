/*
 * Plays a pan-tilt-zoom camera with a Doppler alarm and a sector table on a multi-drop line. A
 * request carries the address, then a command code, then its data; OnRequest brings the head's
 * motion up to date, carries out the command and builds the reply. The setters put alarms, sectors
 * and false replies in from outside, under the mutex that OnRequest also holds. OwnedDunmereCamera
 * joins the camera to a head of its own and raises alarms by the clock.
 */
#include "tools/sim/dunmere/SimDunmereCamera.h"

#include "core/base/KxLogger.h"

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace sim {

namespace {
void Put16(kit::Bytes& b, int v)
{
    // Low byte first, as Le16 reads it back.
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
int Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// The console sends angles as (360 - a) * 65535 / 360 and reads 360 - v * 360 / 65536.
int SectorValue(int angle)
{
    // For angle 1 the exact value is 65353.96. Rounded up to 65354 it reads back as just over 359
    // before the subtraction, and 65353 would fall just short of it. The 1e-9 keeps a tiny
    // floating-point excess from pushing an exact value up by one; the mask turns 65536, which
    // angle 0 gives, into 0.
    const double a = WrapDegrees(angle);
    // Rounded up, so the console's truncating read gives back the whole degree.
    return static_cast<int>(std::ceil((360.0 - a) * 65536.0 / 360.0 - 1e-9)) & 0xFFFF;
}
// Undoes the console's scale of 65535: 49151 gives 90.001 and rounds to 90. The final % 360 is for
// angles such as 359.6, which round to 360.
int SectorAngle(int value) { return static_cast<int>(std::lround(WrapDegrees(360.0 - value * 360.0 / 65535.0))) % 360; }
} // namespace

CSimDunmereCamera::CSimDunmereCamera(CSimPtzCamera& camera, uint8_t address) : m_camera(camera), m_address(address) {}

void CSimDunmereCamera::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    // OnRequest is not handed the wire, so the time is stored for it before the bytes are
    // processed.
    m_nowMs = wire.NowMs();
    kit::MdSimModel::OnBytes(data, n, wire);
}

void CSimDunmereCamera::OnIdle(kit::SimWire& wire)
{
    m_camera.Update(wire.NowMs());
}

void CSimDunmereCamera::RaiseAlarm(int value, int angle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is room for one alarm: a new one replaces an alarm not yet polled. A value of 0 means
    // that none is waiting.
    m_alarmValue = value;
    m_alarmAngle = angle;
}

void CSimDunmereCamera::SetSectors(uint8_t tag, const std::vector<Sector>& sectors)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tag = tag;
    m_sectors = sectors;
}

std::vector<CSimDunmereCamera::Sector> CSimDunmereCamera::Sectors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sectors;
}

uint8_t CSimDunmereCamera::SectorTag() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tag;
}

void CSimDunmereCamera::SetReportedSectorCount(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count below 0 goes back to reporting the real number of sectors.
    m_reportedCount = count;
}

void CSimDunmereCamera::SetReplyAddress(int address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyAddress = address;
}

int CSimDunmereCamera::CommandCount(uint8_t code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[code];
}

bool CSimDunmereCamera::OnRequest(const uint8_t* p, int n, kit::Bytes& reply)
{
    // Nothing is counted or changed for another address, and false lets a bus offer the request to
    // its next model.
    if (n < 2 || p[0] != m_address) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t now = m_nowMs;
    // Movement up to this moment must be settled first, so that positions are current and new
    // moves start from the right place.
    m_camera.Update(now);
    const uint8_t code = p[1];
    ++m_counts[code];
    m_lastCommand = code;
    // Comes after the counting, so a silent camera still shows which commands reached it.
    if (m_silent.load()) return false;
    const uint8_t a = m_replyAddress >= 0 ? static_cast<uint8_t>(m_replyAddress) : m_address;
    reply = {a, code};
    auto position = [&]() {
        const PtzPosition pos = m_camera.Position();
        // Rounded up, so the console's truncating read gives back whole degrees exactly.
        auto up = [](double v) { return std::min(65535, static_cast<int>(std::ceil(v - 1e-9))); };
        // Full zoom comes to 65536, which up limits to 65535, since 16 bits would turn it into 0.
        Put16(reply, up(WrapDegrees(360.0 - pos.pan) * 65536.0 / 360.0));
        Put16(reply, up(WrapDegrees(pos.tilt) * 65536.0 / 360.0));
        Put16(reply, up(pos.zoom * 65536.0 / 100.0));
    };
    switch (code) {
    case 0x0A: position(); break;
    case 0x0B:
        if (n < 8) return false;
        m_camera.GotoPan(360.0 - Le16(p + 2) * 360.0 / 65535.0, now);
        {
            double t = Le16(p + 4) * 360.0 / 65535.0;
            // The upper half of the circle means a tilt below zero: 350 becomes -10.
            if (t > 180) t -= 360;
            m_camera.GotoTilt(t, now);
        }
        m_camera.GotoZoom(Le16(p + 6) * 100.0 / 65535.0, now);
        position();
        break;
    case 0x0C: {
        if (n < 6) return false;
        const uint8_t x = p[2];
        // The low bits choose the axes and the bits four places higher their directions, with one
        // speed byte for each axis. 0x11 with 255 in p[3] pans in the positive direction at speed
        // 1.0; axes without their bit are left alone.
        if (x & 0x01) m_camera.MovePan((x & 0x10) ? 1 : -1, p[3] / 255.0, now);
        if (x & 0x02) m_camera.MoveTilt((x & 0x20) ? 1 : -1, p[4] / 255.0, now);
        if (x & 0x04) m_camera.MoveZoom((x & 0x40) ? 1 : -1, p[5] / 255.0, now);
        reply.assign(p, p + n);
        reply[0] = a;
        break;
    }
    case 0x15:
        if (n < 3) return false;
        m_camera.SetIris(p[2] * 100 / 255);
        reply.push_back(p[2]);
        break;
    case 0x0D:
        if (n < 9) return false;
        m_dopplerOn = p[2];
        m_parameter1Raw = Le16(p + 3);
        m_parameter2 = static_cast<uint32_t>(p[5]) | (static_cast<uint32_t>(p[6]) << 8) |
                       (static_cast<uint32_t>(p[7]) << 16) | (static_cast<uint32_t>(p[8]) << 24);
        // Setting the parameters answers just as reading them does, with the values now stored.
        [[fallthrough]];
    case 0x0E:
        reply.push_back(static_cast<uint8_t>(m_dopplerOn.load()));
        Put16(reply, m_parameter1Raw);
        for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(m_parameter2 >> (8 * i)));
        break;
    case 0x0F:
        ++m_alarmPolls;
        reply.push_back(static_cast<uint8_t>(m_alarmValue));
        Put16(reply, m_alarmValue ? SectorValue(m_alarmAngle) : 0);
        // Reading the alarm uses it up, so the next poll reports 0 unless a new one was raised.
        m_alarmValue = 0;
        break;
    case 0x10:
        if (n < 4) return false;
        m_uploadTag = p[2];
        m_uploadCount = p[3];
        // An upload is gathered apart from the table in use, which stays valid until command 0x14.
        m_upload.clear();
        reply.push_back(p[2]);
        reply.push_back(p[3]);
        break;
    case 0x12:
        if (n < 7) return false;
        // Only the next sector in order is stored, so a repeated request does not add it twice.
        // The reply echoes the data either way.
        if (static_cast<int>(m_upload.size()) == p[2]) {
            m_upload.push_back(Sector{SectorAngle(Le16(p + 3)), SectorAngle(Le16(p + 5))});
        }
        reply.push_back(p[2]);
        Put16(reply, Le16(p + 3));
        Put16(reply, Le16(p + 5));
        break;
    case 0x14:
        // The table and its tag change together, and only when the announced number of sectors has
        // arrived; otherwise the old ones stay in force.
        if (static_cast<int>(m_upload.size()) == m_uploadCount) {
            m_tag = m_uploadTag;
            m_sectors = m_upload;
        }
        break;
    case 0x11:
        reply.push_back(m_tag);
        reply.push_back(static_cast<uint8_t>(m_reportedCount >= 0 ? m_reportedCount : static_cast<int>(m_sectors.size())));
        break;
    case 0x13: {
        if (n < 3) return false;
        const int i = p[2];
        // An index past the end is answered with a default Sector instead of silence.
        const Sector s = i < static_cast<int>(m_sectors.size()) ? m_sectors[i] : Sector{};
        reply.push_back(p[2]);
        Put16(reply, SectorValue(s.first));
        Put16(reply, SectorValue(s.second));
        break;
    }
    // Unknown codes are acknowledged with the address and code alone.
    default: break;
    }
    return true;
}

namespace {

class OwnedDunmereCamera : public kit::SimModel
{
public:
    OwnedDunmereCamera(int address, int alarmEveryMs)
        : m_camera(m_head, static_cast<uint8_t>(address)), m_every(alarmEveryMs)
    {
    }
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override { m_camera.OnBytes(data, n, wire); }
    void OnIdle(kit::SimWire& wire) override
    {
        m_camera.OnIdle(wire);
        const int64_t now = wire.NowMs();
        // An interval of 0 or less turns the alarms off, and none are raised while the Doppler is
        // off.
        if (m_every > 0 && m_camera.DopplerOn() && now - m_last >= m_every) {
            m_last = now;
            m_angle = (m_angle + 37) % 360;
            // The first alarm is at 37 degrees with value 3. The values run from 1 to 5, because 0
            // would read as no alarm.
            m_camera.RaiseAlarm(1 + (m_angle % 5), m_angle);
        }
    }
    CSimDunmereCamera& Camera() { return m_camera; }

private:
    // Must stand before m_camera, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    CSimPtzCamera m_head;
    CSimDunmereCamera m_camera;
    int m_every;
    int64_t m_last = 0;
    int m_angle = 0;
};

} // namespace

std::unique_ptr<kit::SimModel> MakeDunmereCamera(int address, bool echo, int alarmEveryMs)
{
    auto m = std::make_unique<OwnedDunmereCamera>(address, alarmEveryMs);
    m->Camera().SetEcho(echo);
    return m;
}

} // namespace sim
