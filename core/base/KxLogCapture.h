// Collects written log lines while in scope; for tests that pin log texts.
#pragma once

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class CKxLogCapture
{
public:
    // Captures lines up to level; the other channels are switched off meanwhile (flags 0).
    explicit CKxLogCapture(int level = 12, int flags = 0)
    {
        CKxLogger::ResetForTest();
        CKxLogger::Init(nullptr);
        Configure(level, flags);
        CKxLogger::SetSink(&CKxLogCapture::OnLine, this);
    }
    ~CKxLogCapture() { CKxLogger::SetSink(nullptr, nullptr); }
    CKxLogCapture(const CKxLogCapture&) = delete;
    CKxLogCapture& operator=(const CKxLogCapture&) = delete;

    static void Configure(int level, int flags)
    {
        const std::string ini = CKxLogger::GetIniPath();
        CKxLogger::WriteInt("LOGGER", "LEVEL", level, ini.c_str());
        CKxLogger::WriteInt("LOGGER", "FLAGS", flags, ini.c_str());
        CKxLogger::ResetForTest();
        CKxLogger::Init(ini.c_str());
    }

    // No channel for the rest of the process (fuzz targets, benchmarks): a private ini
    // with flags 0, so lines are dropped unformatted and nothing lands beside the program.
    static void Silence()
    {
        static plat::TempDir dir;
        const std::string ini = plat::JoinPath(dir.Path(), "quiet.ini");
        CKxLogger::WriteInt("LOGGER", "FLAGS", 0, ini.c_str());
        CKxLogger::WriteInt("LOGGER", "LEVEL", 0, ini.c_str());
        CKxLogger::ResetForTest();
        CKxLogger::Init(ini.c_str());
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }
    // Lines holding every one of the given pieces (function name, message...).
    int Count(const std::string& a, const std::string& b = std::string()) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(a) != std::string::npos && (b.empty() || l.find(b) != std::string::npos);
        }));
    }
    bool Has(const std::string& a, const std::string& b = std::string()) const { return Count(a, b) > 0; }

private:
    static void OnLine(void* ctx, const char* line, std::size_t len)
    {
        auto* self = static_cast<CKxLogCapture*>(ctx);
        std::lock_guard<std::mutex> g(self->m_mutex);
        self->m_lines.emplace_back(line, len);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
