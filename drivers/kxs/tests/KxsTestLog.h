// Captures the logger's lines up to level 12 for one test, with no other channel.
#pragma once

#include "core/base/KxLogger.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Routes the process-wide logger into memory for as long as one object lives. The constructor
// resets the logger, starts it from a temporary ini file and installs Take as the sink; tests then
// query with Count and Clear. The logger state is static, so two live objects would replace each
// other's sink.
class KxsTestLog
{
public:
    KxsTestLog()
    {
        char tmpl[] = "/tmp/ovra-kxs-log-XXXXXX";
        const int fd = mkstemp(tmpl);
        m_ini = tmpl;
        // The sizeof below includes the terminating NUL, so the write drops one byte.
        const char text[] = "[LOGGER]\nFLAGS=0\nLEVEL=12\n";
        if (fd >= 0) {
            (void)!write(fd, text, sizeof(text) - 1);
            close(fd);
        }
        CKxLogger::ResetForTest();
        CKxLogger::Init(m_ini.c_str());
        CKxLogger::SetSink(&KxsTestLog::Take, this);
    }
    ~KxsTestLog()
    {
        // The sink goes first, so the logger no longer holds a pointer to this object when its
        // members are destroyed.
        CKxLogger::SetSink(nullptr, nullptr);
        CKxLogger::ResetForTest();
        unlink(m_ini.c_str());
    }
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        // Counts matching lines, not occurrences: a line holding the text twice adds one.
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }

private:
    static void Take(void* ctx, const char* line, std::size_t len)
    {
        auto* self = static_cast<KxsTestLog*>(ctx);
        std::lock_guard<std::mutex> g(self->m_mutex);
        self->m_lines.emplace_back(line, len);
    }
    std::string m_ini;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
