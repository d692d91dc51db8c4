/*
 * Builds the list of COM names from two sources, the port map's ini file and the tty class folder.
 * The mapped names go in first and keep their place; the serial ports found in the folder are
 * collected as numbers, sorted and appended. Both sources pass through one helper that drops a
 * name already listed.
 */
#include "console/alert/AlarmPorts.h"

#include "console/alert/AlarmExternal.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"
#include "platform/Ini.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// n of "ttySn", or -1.
int SerialIndex(const char* name)
{
    // Seven characters leave room for at most three digits, so n cannot overflow: "ttyS10" gives
    // 10, while "ttyS" alone is refused.
    if (std::strncmp(name, "ttyS", 4) != 0 || !name[4] || std::strlen(name) > 7)
        return -1;
    int n = 0;
    for (const char* p = name + 4; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::vector<std::string> KxEnumComPorts(const std::string& iniPath, const std::string& sysTty)
{
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        // The comparison is exact, which is why mapped keys are upper-cased first: "com3" in the
        // map and ttyS2 on the system give one COM3.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    const std::string ini = iniPath.empty() ? CKxLogger::GetIniPath() : iniPath;
    if (!ini.empty()) {
        plat::IniFile file;
        if (file.Load(ini))
            for (const std::string& key : file.Keys("PORTS"))
                if (CAlarmExternal::IsComName(key) && !file.Get("PORTS", key, "").empty())
                    add(Upper(key));
    }
    std::vector<int> found;
    if (DIR* dir = ::opendir(sysTty.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const int n = SerialIndex(e->d_name);
            // ttyS255 becomes COM256, the highest name the alarm output accepts.
            if (n < 0 || n > 255)
                continue;
            // Placeholder ttyS entries have no device link: no UART behind them.
            struct stat st{};
            const std::string device = sysTty + "/" + e->d_name + "/device";
            if (::stat(device.c_str(), &st) != 0)
                continue;
            // The 8250 driver keeps a device for every possible port; type 0 says no
            // UART answered there.
            std::vector<uint8_t> type;
            if (plat::ReadFile(sysTty + "/" + e->d_name + "/type", type, 16)) {
                const std::string t(type.begin(), type.end());
                // "0\n" is skipped and "4\n" kept; an empty or unreadable type file does not rule
                // the port out.
                if (!t.empty() && t.find_first_not_of("0\n") == std::string::npos)
                    continue;
            }
            found.push_back(n);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting numbers rather than names puts COM2 before COM10.
    std::sort(found.begin(), found.end());
    for (int n : found)
        add("COM" + std::to_string(n + 1));
    return names;
}
