// The one logging entry of the program and the build stamp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

enum : int { KX_INFO = 0, KX_WARNING = 1, KX_ERROR = 2 };

// Output channel bits of the "FLAGS" key.
enum : int { KX_LOG_FILE = 1, KX_LOG_DEBUGGER = 2, KX_LOG_STDOUT = 4 };

class CKxLogger
{
public:
    CKxLogger() = delete;

    static int Log(int level, int kind, const void* object, const char* function, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static int LogV(int level, int kind, const void* object, const char* function, const char* format,
                    va_list args) __attribute__((format(printf, 5, 0)));

    static int Init(const char* iniPath);
    static int ReadSettings(const char* iniPath);
    static int WriteSettings(const char* iniPath);
    static int ReadInt(const char* section, const char* key, int def, const char* iniPath);
    static void WriteInt(const char* section, const char* key, int value, const char* iniPath);

    // True when a line of this level would be written (initialises on first use).
    static bool IsEnabled(int level);
    // The ini file in use ("" before the first successful Init).
    static std::string GetIniPath();
    static std::string GetFilePath();
    static int GetFlags();
    static int GetLevel();

    // Test hooks. A sink receives every written line (after filtering) as one extra channel;
    // once SetSink returns, the sink it replaced is never called again. A sink must not log.
    using Sink = void (*)(void* context, const char* line, std::size_t length);
    static void SetSink(Sink sink, void* context);
    // Back to the uninitialised state with the initial values (flags 3, level 0).
    static void ResetForTest();
    // Replaces the module path that names the default ini file ("" restores it); returns
    // the one it replaced, so a test can put back what the test program's main chose.
    static std::string SetModulePathForTest(const std::string& path);
};

class CKxBuildTime
{
public:
    CKxBuildTime(const char* time, const char* date);
    // The latest stamp, "%d/%m/%Y %H:%M:%S"; empty before the first registration.
    static const char* GetText();
    static void ResetForTest();
};

// One line at the top of every source file, so "Built on" follows the newest rebuilt file.
#define KX_BUILD_STAMP() static CKxBuildTime s_KxBuildStamp_(__TIME__, __DATE__)

// A pointer for a "%016llX" in a log line: uppercase hex at the pointer width, where
// "%p" would print glibc's "0x..." or "(nil)".
inline unsigned long long KxPtr(const void* p)
{
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}
