/*
 * Joins the sensor array to the phone call list: alarms and resets are passed on to the list,
 * which gets its sensor names back through this object. Construction sets up the lines to dial on
 * before it creates the list. After Stop, alarms and resets are ignored.
 */
#include "console/phone/SitePhoneCenter.h"

#include "console/phone/KxAtModem.h"
#include "console/phone/KxSimModem.h"
#include "core/base/KxLogger.h"
#include "platform/Ini.h"
#include "site/sensors/Sensor.h"

#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

// The lines the console dials on: the simulated modem in demo mode, else the AT voice
// modems named "COMn" under section MODEMS of the logger's ini (MODEM1=COM5, ...).
void InstallLineService(bool demo)
{
    // A line service that is already installed is kept, so a second centre does not replace it.
    if (CKxLineService::Current())
        return;
    if (demo) {
        CKxLineService::Install(KxMakeDemoLineService());
        CKxLogger::Log(4, KX_INFO, nullptr, "CSitePhoneCenter", "Demo voice modem installed");
        return;
    }
    std::vector<std::string> ports;
    const std::string ini = CKxLogger::GetIniPath();
    // Gaps are allowed: with only MODEM1 and MODEM3 set, ports holds two entries. An empty ini
    // path skips the loop.
    for (int i = 1; i <= 8 && !ini.empty(); ++i) {
        const std::string port = plat::IniGetString(ini, "MODEMS", "MODEM" + std::to_string(i), "");
        if (!port.empty())
            ports.push_back(port);
    }
    if (ports.empty()) {
        CKxLogger::Log(0, KX_WARNING, nullptr, "CSitePhoneCenter", "No voice modem in section MODEMS of %s",
                       ini.c_str());
        return;
    }
    CKxLineService::Install(KxMakeAtLineService(ports));
}

} // namespace

CSitePhoneCenter::CSitePhoneCenter(CSensorArray& site, bool startThreads) : m_site(site)
{
    InstallLineService(site.IsDemo() != 0);
    m_center.Create(this, startThreads);
}

CSitePhoneCenter::~CSitePhoneCenter() { Stop(); }

void CSitePhoneCenter::OnAlarm(int sensorIndex)
{
    if (!m_stopped)
        m_center.OnAlarm(sensorIndex);
}

void CSitePhoneCenter::Reset()
{
    if (!m_stopped)
        m_center.Reset();
}

void CSitePhoneCenter::Stop()
{
    // Runs its work once; the destructor calls it again after an explicit Stop.
    if (m_stopped)
        return;
    m_stopped = true;
    m_center.Destroy();
}

std::string CSitePhoneCenter::GetSensorName(int index) const
{
    // An index without a sensor gives an empty name.
    const CSensor* s = m_site.GetSensor(index);
    return s ? s->GetName() : std::string();
}

PhoneCenterFactory SitePhoneCenterFactory(bool startThreads)
{
    return [startThreads](CSensorArray& site) -> std::unique_ptr<ISitePhoneCenter> {
        return std::make_unique<CSitePhoneCenter>(site, startThreads);
    };
}
