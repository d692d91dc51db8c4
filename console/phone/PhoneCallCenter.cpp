/*
 * Keeps the site's list of phone commands and hands them to the modem call centres when a sensor
 * alarms. Create makes one centre for each line device and loads the list; OnAlarm queues the
 * commands that name the sensor, once each until Reset. The list is written back by SaveEdited and
 * by Destroy, and m_loadFailed keeps a file that could not be read whole from being lost in the
 * process.
 */
#include "console/phone/PhoneCallCenter.h"

#include "console/phone/KxModem.h"
#include "console/phone/KxVoiceModemCallCenter.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// The signed counterpart of reading four bytes low byte first: FF FF FF FF gives -1, so negative
// counts can be recognised.
int32_t Le32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void Put32(std::vector<uint8_t>& out, int32_t v)
{
    // Shifted as unsigned, so a negative value is written with the same bytes that Le32 reads
    // back.
    const auto u = static_cast<uint32_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u >> 16));
    out.push_back(static_cast<uint8_t>(u >> 24));
}

bool Fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

// On failure, out keeps the records read before the broken one. After each record pos is at most
// size, so size - pos cannot wrap.
bool KxParsePhoneList(const uint8_t* data, size_t size, std::vector<PhoneRecord>& out, std::string* why)
{
    out.clear();
    if (size < 4)
        return Fail(why, "no count");
    const int32_t count = Le32(data);
    if (count > kPhoneListMax)
        return Fail(why, "count " + std::to_string(count) + " above " + std::to_string(kPhoneListMax));
    size_t pos = 4;
    for (int32_t i = 0; i < count; ++i) {
        if (size - pos < kPhoneRecordHead)
            return Fail(why, "record " + std::to_string(i) + " cut short");
        PhoneRecord r;
        r.modem = Le32(data + pos);
        KxDecodePhoneCommand(data + pos + 4, r.command);
        // The head holds the modem, the command, the performed flag and the sensor count, in the
        // order KxFormatPhoneList writes them. The fixed offset must stay in step with that
        // function and with kPhoneCommandSize.
        const int32_t n = Le32(data + pos + 2392);
        if (n < 0 || n > kPhoneSensorsMax)
            return Fail(why, "record " + std::to_string(i) + " has " + std::to_string(n) + " sensors");
        pos += kPhoneRecordHead;
        // Dividing the bytes left avoids a product that might overflow. With 10 bytes left and 3
        // sensors claimed, 10 / 4 = 2 is too few and the record is refused.
        if ((size - pos) / 4 < static_cast<size_t>(n))
            return Fail(why, "record " + std::to_string(i) + " sensor list cut short");
        r.sensors.resize(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            r.sensors[static_cast<size_t>(k)] = Le32(data + pos + 4 * static_cast<size_t>(k));
        pos += 4 * static_cast<size_t>(n);
        // The stored flag is not taken over, so every loaded command can be carried out at the
        // next alarm.
        r.performed = 0;
        out.push_back(std::move(r));
    }
    return true;
}

std::vector<uint8_t> KxFormatPhoneList(const std::vector<PhoneRecord>& list)
{
    std::vector<uint8_t> out;
    Put32(out, static_cast<int32_t>(list.size()));
    for (const PhoneRecord& r : list) {
        Put32(out, r.modem);
        // The position is kept as an index because the resize may move the buffer.
        const size_t at = out.size();
        out.resize(at + kPhoneCommandSize);
        KxEncodePhoneCommand(r.command, out.data() + at);
        Put32(out, r.performed);
        Put32(out, static_cast<int32_t>(r.sensors.size()));
        for (int32_t s : r.sensors)
            Put32(out, s);
    }
    return out;
}

CPhoneCallCenter::CPhoneCallCenter() = default;

CPhoneCallCenter::~CPhoneCallCenter() { Destroy(); }

CKxVoiceModemCallCenter* CPhoneCallCenter::CallCenter(int i) const
{
    return i >= 0 && i < CallCenterCount() ? m_centres[static_cast<size_t>(i)].get() : nullptr;
}

std::string CPhoneCallCenter::ListPath() const
{
    // Without a site, or with an empty folder, the list lies in the current directory.
    const std::string folder = m_site ? m_site->GetSiteFolder() : std::string();
    return folder.empty() ? std::string(kFileName) : plat::JoinPath(folder, kFileName);
}

BOOL CPhoneCallCenter::Create(IPhoneSite* site, bool startThreads)
{
    m_site = site;
    m_created = true;
    BOOL all = TRUE;
    {
        CKxModem probe; // learns the number of line devices
        const DWORD devices = probe.Create() ? probe.GetDeviceCount() : 0;
        if (devices == 0) {
            CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::Create", "Failed (no modems)");
            all = FALSE;
        }
        for (DWORD i = 0; i < devices; ++i) {
            auto cc = std::make_unique<CKxVoiceModemCallCenter>();
            if (!cc->Create(i, startThreads)) {
                CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::Create", "pModem->Create failed");
                all = FALSE;
                // Stops at the first device that fails. The centres made before it stay in use,
                // although the result is FALSE.
                break;
            }
            m_centres.push_back(std::move(cc));
        }
    }
    // Read in any case, so the list survives a console without modems.
    Load(ListPath());
    if (all)
        CKxLogger::Log(4, KX_INFO, this, "CPhoneCallCenter::Create", "Succeeded");
    return all;
}

BOOL CPhoneCallCenter::Load(const std::string& path)
{
    m_commands.clear();
    m_loadFailed = false;
    std::vector<uint8_t> image;
    // A list of 100 records of 10000 sensors each stays below this.
    const size_t maxSize = 4 + kPhoneListMax * (kPhoneRecordHead + 4 * kPhoneSensorsMax);
    if (!plat::ReadFile(path, image, maxSize)) {
        // A missing file is no failed load, so Destroy may later create it. Any other error sets
        // m_loadFailed, which guards the file.
        if (errno != ENOENT) {
            m_loadFailed = true;
            CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::Load", "Can't read <%s>: %s", path.c_str(),
                           plat::FileErrorText(errno));
        }
        return FALSE;
    }
    std::string why;
    // The records read before the fault stay in m_commands and can still raise calls.
    if (!KxParsePhoneList(image.data(), image.size(), m_commands, &why)) {
        m_loadFailed = true;
        CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::Load", "<%s> not loaded whole: %s (%d command(s) read)",
                       path.c_str(), why.c_str(), static_cast<int>(m_commands.size()));
        return FALSE;
    }
    return TRUE;
}

BOOL CPhoneCallCenter::Save(const std::string& path)
{
    if (!plat::WriteFileAtomic(path, KxFormatPhoneList(m_commands))) {
        CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::Save", "Can't write <%s>: %s", path.c_str(),
                       std::strerror(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CPhoneCallCenter::SaveEdited()
{
    const std::string path = ListPath();
    // An edited list may replace an unreadable file, but the old bytes are first written beside it
    // with .bad added to the name. If that copy cannot be written, the file is left as it is.
    if (m_loadFailed) {
        std::vector<uint8_t> old;
        if (plat::ReadFile(path, old) && !plat::WriteFileAtomic(path + ".bad", old)) {
            CKxLogger::Log(0, KX_ERROR, this, "CPhoneCallCenter::SaveEdited", "Can't keep <%s> aside", path.c_str());
            return FALSE;
        }
        CKxLogger::Log(0, KX_WARNING, this, "CPhoneCallCenter::SaveEdited", "Unreadable list kept as <%s.bad>",
                       path.c_str());
    }
    if (!Save(path))
        return FALSE;
    // The file now matches the list, so Destroy may write it again.
    m_loadFailed = false;
    return TRUE;
}

void CPhoneCallCenter::OnAlarm(int sensorIndex)
{
    for (size_t i = 0; i < m_commands.size(); ++i) {
        PhoneRecord& r = m_commands[i];
        // One call per command until Reset, even if its sensor alarms again or another of its
        // sensors does.
        if (r.performed)
            continue;
        bool mine = false;
        for (int32_t s : r.sensors)
            mine = mine || s == sensorIndex;
        if (!mine)
            continue;
        // Set before a modem is looked for, so a command whose modem has no centre counts as
        // performed too.
        r.performed = 1;
        CKxLogger::Log(12, KX_INFO, this, "CPhoneCallCenter::OnAlarm", "Command %d <%s> has to be perfomed",
                       static_cast<int>(i), r.command.number);
        for (const auto& cc : m_centres) {
            if (static_cast<int32_t>(cc->GetLineDevice()) == r.modem) {
                cc->Call(&r.command);
                break;
            }
        }
    }
    const std::string name = m_site ? m_site->GetSensorName(sensorIndex) : std::string();
    CKxLogger::Log(12, KX_INFO, this, "CPhoneCallCenter::OnAlarm", "Sensor %d<%s>", sensorIndex, name.c_str());
}

void CPhoneCallCenter::Reset()
{
    // Waiting and running calls are cancelled first; clearing the flags then lets the next alarm
    // raise the same commands again.
    for (const auto& cc : m_centres)
        cc->CancelAll();
    for (PhoneRecord& r : m_commands)
        r.performed = 0;
}

void CPhoneCallCenter::Destroy()
{
    // Saved while m_commands is still filled and m_site can still be asked for the folder, so the
    // site must outlive this call.
    if (m_created) {
        // A list that failed to load is not written over by what little was read of it.
        if (m_loadFailed)
            CKxLogger::Log(0, KX_WARNING, this, "CPhoneCallCenter::Destroy", "<%s> failed to load, not overwritten",
                           ListPath().c_str());
        else
            Save(ListPath());
    }
    // The destructor calls Destroy again after an explicit one. Without this, the second run would
    // write the emptied list over the file.
    m_created = false;
    m_commands.clear();
    // Each centre's thread is stopped and its line hung up before the objects are deleted.
    for (auto& cc : m_centres)
        cc->Destroy();
    m_centres.clear();
}
