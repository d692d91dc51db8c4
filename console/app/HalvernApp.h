// The application object: one console per machine, no sleep or screen saver while it
// runs, the main dialog, and the restart after a full system repair.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CHalvernDlg;

inline constexpr const char* kInstanceLockName = "TARN_VEL_OVRA_INSTANCE_LOCK_MUTEX";

class CHalvernApp
{
public:
    struct OPTIONS
    {
        std::vector<std::string> args;
        std::string lockDir; // empty: the runtime folder
        // The warning of a second start (null: a message box).
        std::function<void(const std::string& text)> warn;
        // Replaces the process after a repair (null: our own binary); returns on failure.
        std::function<int(const std::vector<std::string>& args)> exec;
    };

    // The process's exit status: 0 after a normal end, 1 when another console runs or
    // the start failed, 3 when the shutdown was not clean.
    int InitInstance(const OPTIONS& options, const std::function<std::unique_ptr<CHalvernDlg>()>& makeDialog);
    void RequestRestart() { m_bRestart = true; }
    bool IsRestartRequested() const { return m_bRestart; }

private:
    bool m_bRestart = false;
};
