#include "core/base/KxLogger.h"

#include "core/base/KxText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr int kInitialFlags = KX_LOG_FILE | KX_LOG_DEBUGGER;
constexpr size_t kBuffer = 1024;

struct LoggerState
{
    std::atomic<int> initialised{0};
    std::atomic<int> flags{kInitialFlags};
    std::atomic<int> level{0};
    std::mutex mutex; // guards the strings and the first-use initialisation
    std::string iniPath;
    std::string filePath;
    std::string moduleOverride;
    std::atomic<CKxLogger::Sink> sink{nullptr};
    std::atomic<void*> sinkContext{nullptr};
    // Held around each sink call and by SetSink, so that a sink being removed is never
    // called again once SetSink has returned (its owner may be gone).
    std::mutex sinkMutex;
};

// Built on first use (static constructors may log) and never destroyed: threads may log during exit.
inline LoggerState& State()
{
    static LoggerState* const state = new LoggerState();
    return *state;
}

// The one filter: a line above the level, or with nowhere to go, is not formatted.
bool Filtered(const LoggerState& s, int level)
{
    return s.level.load(std::memory_order_relaxed) < level ||
           (s.flags.load(std::memory_order_relaxed) == 0 && !s.sink.load(std::memory_order_relaxed));
}

const char* KindWord(int kind)
{
    switch (kind) {
    case KX_INFO:
        return "INFO";
    case KX_WARNING:
        return "WARNING";
    case KX_ERROR:
        return "ERROR";
    default:
        return "UNKNOWN";
    }
}

// The ini beside the executable when its folder is writable, else in the config folder.
std::string DefaultIniPath(const std::string& module)
{
    std::string ini = plat::ReplaceExtension(module, ".ini");
    const size_t slash = ini.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : ini.substr(0, slash);
    if (!plat::IsDirWritable(dir))
        ini = plat::JoinPath(plat::ConfigDir(), slash == std::string::npos ? ini : ini.substr(slash + 1));
    return ini;
}

// A whole number as the profile call reads it: the default printed "%d", atoi of the text.
int IntValue(const plat::IniFile& ini, const char* section, const char* key, int def)
{
    return std::atoi(ini.Get(section ? section : "", key ? key : "", std::to_string(def)).c_str());
}

// The settings, read and written back with the state lock held, each in one pass over
// the file; the ini helpers do not log, so nothing re-enters.
void ReadSettingsLocked(LoggerState& s, const std::string& path)
{
    plat::IniFile ini;
    ini.Load(path);
    s.flags.store(IntValue(ini, "LOGGER", "FLAGS", s.flags.load()));
    s.level.store(IntValue(ini, "LOGGER", "LEVEL", s.level.load()));
    s.filePath = ini.Get("LOGGER", "FILE", plat::ReplaceExtension(path, ".log"));
}

void WriteSettingsLocked(const LoggerState& s, const std::string& path)
{
    plat::IniUpdate(path, [&](plat::IniFile& ini) {
        return ini.Set("LOGGER", "FLAGS", std::to_string(s.flags.load())) &&
               ini.Set("LOGGER", "LEVEL", std::to_string(s.level.load())) &&
               ini.Set("LOGGER", "FILE", s.filePath);
    });
}

} // namespace

int CKxLogger::Init(const char* iniPath)
{
    LoggerState& s = State();
    if (s.initialised.load(std::memory_order_acquire))
        return 1;
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.initialised.load(std::memory_order_relaxed))
        return 1;

    std::string ini;
    if (iniPath) {
        ini = iniPath;
    } else {
        const std::string module = s.moduleOverride.empty() ? plat::ModulePath() : s.moduleOverride;
        if (module.empty())
            return 0; // retried on the next call
        ini = DefaultIniPath(module);
        if (ini.empty())
            return 0;
    }
    s.iniPath = ini;
    ReadSettingsLocked(s, ini);
    WriteSettingsLocked(s, ini);

    s.initialised.store(1, std::memory_order_release);
    return 1;
}

// A null path means the ini file in use; before the first Init there is none.
int CKxLogger::ReadSettings(const char* iniPath)
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    const std::string ini = iniPath ? std::string(iniPath) : s.iniPath;
    if (!ini.empty())
        ReadSettingsLocked(s, ini);
    return 1;
}

int CKxLogger::WriteSettings(const char* iniPath)
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    const std::string ini = iniPath ? std::string(iniPath) : s.iniPath;
    if (!ini.empty())
        WriteSettingsLocked(s, ini);
    return 1;
}

int CKxLogger::ReadInt(const char* section, const char* key, int def, const char* iniPath)
{
    plat::IniFile ini;
    ini.Load(iniPath ? iniPath : "");
    return IntValue(ini, section, key, def);
}

void CKxLogger::WriteInt(const char* section, const char* key, int value, const char* iniPath)
{
    plat::IniWriteString(iniPath ? iniPath : "", section ? section : "", key ? key : "", std::to_string(value));
}

bool CKxLogger::IsEnabled(int level)
{
    if (!Init(nullptr))
        return false;
    return !Filtered(State(), level);
}

int CKxLogger::Log(int level, int kind, const void* object, const char* function, const char* format, ...)
{
    // The common case, a filtered line, costs a few loads and no formatting.
    const LoggerState& s = State();
    if (s.initialised.load(std::memory_order_acquire) && Filtered(s, level))
        return 1;
    va_list args;
    va_start(args, format);
    const int result = LogV(level, kind, object, function, format, args);
    va_end(args);
    return result;
}

int CKxLogger::LogV(int level, int kind, const void* object, const char* function, const char* format,
                    va_list args)
{
    if (!Init(nullptr))
        return 0;
    LoggerState& s = State();
    if (Filtered(s, level))
        return 1;
    const int flags = s.flags.load(std::memory_order_relaxed);
    const bool sink = s.sink.load(std::memory_order_relaxed) != nullptr;

    char message[kBuffer];
    message[0] = 0;
    if (format && std::vsnprintf(message, sizeof message, format, args) < 0)
        message[0] = 0;

    const SYSTEMTIME st = plat::GetClock().LocalTime();
    char line[kBuffer];
    // A line that would not fit loses message characters, never its CR LF.
    const int head = std::snprintf(line, sizeof line, "%08X [%02d/%02d/%02d %02d:%02d:%02d:%03d] %s %0*llX %s: ",
                                   plat::CurrentThreadId(), st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
                                   st.wSecond, st.wMilliseconds, KindWord(kind),
                                   static_cast<int>(sizeof(void*) * 2),
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)),
                                   function ? function : "");
    size_t len = head < 0 ? 0 : static_cast<size_t>(head);
    const size_t maxBody = kBuffer - 3; // room for CR LF and the terminator
    if (len > maxBody)
        len = maxBody;
    // Text from outside (a typed name, a setup-file text, a device reply) can neither end
    // the line early and forge one of its own, nor put bytes in the file that are not UTF-8.
    len += KxEscapeTextInto(line + len, maxBody - len, message);
    line[len++] = '\r';
    line[len++] = '\n';
    line[len] = 0;

    if (flags & KX_LOG_FILE) {
        std::string path;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            path = s.filePath;
        }
        // O_NONBLOCK: a FIFO named as the log without a reader is skipped, never waited on.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd >= 0) {
            plat::WriteAll(fd, line, len);
            ::close(fd);
        }
    }
    if (flags & KX_LOG_STDOUT)
        plat::WriteAll(STDOUT_FILENO, line, len);
    if (flags & KX_LOG_DEBUGGER)
        plat::WriteAll(STDERR_FILENO, line, len);
    if (sink) {
        std::lock_guard<std::mutex> guard(s.sinkMutex);
        if (Sink current = s.sink.load())
            current(s.sinkContext.load(), line, len);
    }
    return 1;
}

std::string CKxLogger::GetIniPath()
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.iniPath;
}

std::string CKxLogger::GetFilePath()
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.filePath;
}

int CKxLogger::GetFlags() { return State().flags.load(); }
int CKxLogger::GetLevel() { return State().level.load(); }

void CKxLogger::SetSink(Sink sink, void* context)
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.sinkMutex);
    s.sinkContext.store(context);
    s.sink.store(sink);
}

void CKxLogger::ResetForTest()
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.initialised.store(0);
    s.flags.store(kInitialFlags);
    s.level.store(0);
    s.iniPath.clear();
    s.filePath.clear();
}

std::string CKxLogger::SetModulePathForTest(const std::string& path)
{
    LoggerState& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::string old = path;
    old.swap(s.moduleOverride);
    return old;
}

// ---- build stamp ----

namespace {

struct BuildStamp
{
    std::tm tm{};
    char text[260] = {};
};

BuildStamp& Stamp()
{
    static BuildStamp stamp;
    return stamp;
}

} // namespace

CKxBuildTime::CKxBuildTime(const char* time, const char* date)
{
    std::tm t{};
    char month[4] = {};
    unsigned short day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!date || !time || std::sscanf(date, "%3s %hu %hu", month, &day, &year) != 3)
        return;
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* at = std::strstr(kMonths, month);
    if (!at || std::strlen(month) != 3)
        return;
    t.tm_mon = static_cast<int>((at - kMonths) / 3);
    t.tm_mday = day;
    if (std::sscanf(time, "%hu:%hu:%hu", &hour, &minute, &second) != 3)
        return;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_year = year - 1900;
    t.tm_wday = t.tm_yday = t.tm_isdst = -1;

    BuildStamp& s = Stamp();
    std::tm kept = s.tm;
    std::tm fresh = t;
    const std::time_t keptTime = s.text[0] ? std::mktime(&kept) : static_cast<std::time_t>(-1);
    const std::time_t newTime = std::mktime(&fresh);
    if (newTime > keptTime || !s.text[0]) {
        s.tm = t;
        std::strftime(s.text, sizeof s.text, "%d/%m/%Y %H:%M:%S", &fresh);
    }
}

const char* CKxBuildTime::GetText() { return Stamp().text; }

void CKxBuildTime::ResetForTest()
{
    Stamp() = BuildStamp();
}
