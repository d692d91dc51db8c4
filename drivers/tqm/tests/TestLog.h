// Captures the logger's lines for one test: nothing goes to files or the terminal.
#pragma once

#include "core/base/KxLogger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace testlog {

// Points the logger at a private ini file and an in-memory sink for the life of one object, so
// that a test can ask which lines were logged. The constructor writes the ini, initialises the
// logger from it and then installs the sink; the destructor takes the sink away before it resets
// the logger and deletes the file. Lines arrive through the static Take and are read back under
// the same mutex.
class Capture
{
public:
    explicit Capture(int level = 12)
    {
        char path[] = "/tmp/ovra-drv-log-XXXXXX";
        const int fd = mkstemp(path);
        m_ini = path;
        if (fd >= 0)
        {
            const std::string text = "[LOGGER]\nFLAGS=0\nLEVEL=" + std::to_string(level) + "\n";
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
        CKxLogger::Init(m_ini.c_str());
        CKxLogger::SetSink(&Capture::Take, this);
    }
    ~Capture()
    {
        // The sink context is a raw pointer to this object, so it must be gone before the members
        // are destroyed.
        CKxLogger::SetSink(nullptr, nullptr);
        CKxLogger::ResetForTest();
        unlink(m_ini.c_str());
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Lines that contain text.
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& l : m_lines)
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void Take(void* context, const char* line, std::size_t length)
    {
        auto* self = static_cast<Capture*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(line, length);
    }

    std::string m_ini;
    // Mutable because the const Count has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace testlog
