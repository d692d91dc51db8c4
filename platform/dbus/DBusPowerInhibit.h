// Screen saver and sleep inhibitor for a desktop session: org.freedesktop.ScreenSaver
// on the session bus and a logind "idle:sleep" inhibitor on the system bus.
#pragma once

#include "platform/PowerInhibit.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace plat {

class DBusPowerInhibitor final : public PowerInhibitor
{
public:
    explicit DBusPowerInhibitor(std::string appName = "OVRA",
                                std::string reason = "Control-room console is running");
    ~DBusPowerInhibitor() override;
    DBusPowerInhibitor(const DBusPowerInhibitor&) = delete;
    DBusPowerInhibitor& operator=(const DBusPowerInhibitor&) = delete;

    // True when at least one of the two inhibitors is in force; without a bus it
    // returns false and the console goes on (LastError says why, for the log).
    bool Inhibit() override;
    void Release() override;

    bool ScreenSaverInhibited() const;
    bool SleepInhibited() const;
    std::string LastError() const;

private:
    bool InhibitScreenSaverLocked();
    bool InhibitSleepLocked();

    std::string m_app;
    std::string m_reason;
    mutable std::mutex m_mutex;
    uint32_t m_cookie = 0;
    bool m_haveCookie = false;
    int m_sleepFd = -1;
    std::string m_lastError;
};

} // namespace plat
