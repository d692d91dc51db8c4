/*
 * Turns the schedule's planned switches into SwitchHZ calls on the site's KXS sensors. Init keeps
 * the owner and reads the file at m_path; each OnTimer reads the clock and hands the time to the
 * base class, which calls MaskSwitch back for what is due. MaskSwitch looks the sensor up through
 * m_owner for each request, so no sensor pointer is kept between ticks.
 */
#include "schedule/MaskSchedule.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

CMaskSchedule::CMaskSchedule(std::string path, plat::Clock* clock)
    : m_path(std::move(path))
    , m_clock(clock ? clock : &plat::GetClock())
{
}

CMaskSchedule::~CMaskSchedule() = default;

void CMaskSchedule::Init(IKxHiddenZoneSensors* owner)
{
    m_owner = owner;
    if (Create())
        Load(m_path.c_str());
}

int CMaskSchedule::SaveFile()
{
    return Save(m_path.c_str());
}

void CMaskSchedule::OnTimer()
{
    try {
        const SYSTEMTIME now = m_clock->LocalTime();
        // The class name is needed: the OnTimer without arguments here hides the base's one that
        // takes a time.
        CKxMaskSchedule::OnTimer(&now);
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CMaskSchedule::OnTimer");
    }
}

void CMaskSchedule::MaskSwitch(MASK_SWITCH* request)
{
    try {
        if (request == nullptr || m_owner == nullptr)
            return;
        IKxHiddenZoneSwitch* sensor = m_owner->GetHiddenZoneSwitch(request->index);
        // The length is bounded by the array, so a name filling all 260 bytes without a final zero
        // is not read past its end.
        const std::string name(request->name, ::strnlen(request->name, sizeof request->name));
        if (sensor == nullptr) {
            CKxLogger::Log(0, KX_WARNING, this, "CMaskSchedule::MaskSwitch", "No KXS sensor %d (%s)", request->index,
                           name.c_str());
            return;
        }
        // The setup may have changed since the entry was planned: never switch another sensor.
        if (sensor->GetHiddenZoneSensorName() != name) {
            CKxLogger::Log(0, KX_WARNING, this, "CMaskSchedule::MaskSwitch", "Sensor %d is no longer %s, skipped",
                           request->index, name.c_str());
            return;
        }
        const SYSTEMTIME& due = request->due;
        for (int n = 0; n < KX_MASK_ZONES; ++n) {
            if (!request->apply[n])
                continue;
            const bool on = request->state[n] != 0;
            sensor->SwitchHZ(n, on ? TRUE : FALSE);
            // A switch that fell due before the start says so: the zone changed now, late.
            if (request->caughtUp)
                CKxLogger::Log(0, KX_INFO, this, "CMaskSchedule::MaskSwitch",
                               "%s hidden zone %d %s, caught up at the start from the switch due %04u-%02u-%02u %02u:%02u",
                               name.c_str(), n + 1, on ? "on" : "off", due.wYear, due.wMonth, due.wDay, due.wHour,
                               due.wMinute);
            else
                CKxLogger::Log(0, KX_INFO, this, "CMaskSchedule::MaskSwitch", "%s hidden zone %d %s, scheduled %02u:%02u",
                               name.c_str(), n + 1, on ? "on" : "off", due.wHour, due.wMinute);
        }
    } catch (...) {
        // Caught per request: a sensor that throws loses the rest of its own zones, while the tick
        // carries on with the next due entry.
        KxLogException(0, KX_ERROR, this, "CMaskSchedule::MaskSwitch");
    }
}
