// Collects the log lines written while it lives, for checks on the texts.
#pragma once

#include "core/base/KxLogger.h"

#include <mutex>
#include <string>
#include <vector>

// Hands the logger a static function with this object as context, so the object must stay at its
// address and can't be copied. The destructor removes the sink without restoring an earlier one,
// so lifetimes must not overlap.
class LogCapture
{
public:
    LogCapture() { CKxLogger::SetSink(&LogCapture::Take, this); }
    ~LogCapture() { CKxLogger::SetSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    // Lines that contain every one of the given pieces.
    int Count(const std::string& a, const std::string& b = std::string()) const
    {
        int n = 0;
        // Searches a copy and takes no lock itself, since Lines already locks the mutex, which
        // isn't recursive.
        for (const auto& l : Lines())
            if (l.find(a) != std::string::npos && (b.empty() || l.find(b) != std::string::npos))
                ++n;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }

private:
    static void Take(void* context, const char* line, std::size_t length)
    {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> g(self->m_mutex);
        // The length is passed on, so the text needs no terminating zero.
        self->m_lines.emplace_back(line, length);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
