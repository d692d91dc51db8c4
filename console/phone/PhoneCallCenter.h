// The phone call list: dial-out commands for sensors, kept in "ovra_phone.dat", handed
// to the call centre of their modem at a sensor's first alarm until Clear.
#pragma once

#include "console/phone/KxPhoneCommand.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKxVoiceModemCallCenter;

// What the list needs of the site; the sensor array implements it.
class IPhoneSite
{
public:
    virtual ~IPhoneSite() = default;
    virtual int GetSensorCount() const = 0;
    virtual std::string GetSensorName(int index) const = 0;
    // The site folder, where "ovra_phone.dat" lives.
    virtual std::string GetSiteFolder() const = 0;
};

struct PhoneRecord
{
    int32_t modem = 0; // line device of the call centre that dials
    PHONE_COMMAND command = KxNewPhoneCommand();
    int32_t performed = 0;
    std::vector<int32_t> sensors; // indices in the site's sensor list
};

inline constexpr int kPhoneListMax = 100;
inline constexpr int kPhoneSensorsMax = 10000;
inline constexpr size_t kPhoneRecordHead = 2396;

// Reads a list image; false with a reason when it is not read whole (the records read
// before the fault stay in out).
bool KxParsePhoneList(const uint8_t* data, size_t size, std::vector<PhoneRecord>& out, std::string* why);
std::vector<uint8_t> KxFormatPhoneList(const std::vector<PhoneRecord>& list);

class CPhoneCallCenter
{
public:
    static constexpr const char* kFileName = "ovra_phone.dat";

    CPhoneCallCenter();
    ~CPhoneCallCenter();
    CPhoneCallCenter(const CPhoneCallCenter&) = delete;
    CPhoneCallCenter& operator=(const CPhoneCallCenter&) = delete;

    // startThreads false leaves the call centres' threads off (tests look at their queues).
    BOOL Create(IPhoneSite* site, bool startThreads = true);
    BOOL Load(const std::string& path);
    BOOL Save(const std::string& path);
    void OnAlarm(int sensorIndex);
    void Reset();
    void Destroy();

    // The file in the site folder.
    std::string ListPath() const;
    // Saves the list after an edit (the dialog closing); a list that failed to load is
    // kept aside once as "ovra_phone.dat.bad" before it is replaced.
    BOOL SaveEdited();
    bool LoadFailed() const { return m_loadFailed; }

    std::vector<PhoneRecord>& Commands() { return m_commands; }
    const std::vector<PhoneRecord>& Commands() const { return m_commands; }
    IPhoneSite* Site() const { return m_site; }
    int CallCenterCount() const { return static_cast<int>(m_centres.size()); }
    CKxVoiceModemCallCenter* CallCenter(int i) const;

private:
    std::vector<std::unique_ptr<CKxVoiceModemCallCenter>> m_centres;
    std::vector<PhoneRecord> m_commands;
    IPhoneSite* m_site = nullptr;
    bool m_loadFailed = false; // the file on disk holds more than the list: never overwrite it unasked
    bool m_created = false;
};
