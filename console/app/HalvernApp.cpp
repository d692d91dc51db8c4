/*
 * Runs one console from start to exit status. It takes the instance lock, keeps the machine awake,
 * runs the main dialog and, if a restart was requested, replaces the process.
 */
#include "console/app/HalvernApp.h"

#include "console/app/HalvernDlg.h"
#include "console/shell/CommandLine.h"
#include "core/base/KxLocks.h"
#include "core/base/KxLogger.h"
#include "platform/PowerInhibit.h"
#include "platform/dbus/DBusPowerInhibit.h"

#include <QMessageBox>

KX_BUILD_STAMP();

int CHalvernApp::InitInstance(const OPTIONS& options, const std::function<std::unique_ptr<CHalvernDlg>()>& makeDialog)
{
    CKxInstanceLock instance;
    if (!options.lockDir.empty())
        instance.SetDirectory(options.lockDir.c_str());
    if (!instance.Lock(kInstanceLockName)) {
        const char* text = "Another copy of program already started!";
        CKxLogger::Log(0, KX_WARNING, this, "CHalvernApp::InitInstance", "%s", text);
        if (options.warn)
            options.warn(text);
        else
            QMessageBox::warning(nullptr, QString(), text);
        return 1;
    }

    plat::DBusPowerInhibitor inhibitor;
    // The platform layer keeps a pointer to this local, so it is set back to null before the
    // function returns.
    plat::SetPowerInhibitor(&inhibitor);
    CKxPowerLock power;
    power.Lock();

    // Stays 1 if makeDialog() returns null. The inner block destroys the dialog while both locks
    // are still held.
    int status = 1;
    {
        std::unique_ptr<CHalvernDlg> dlg = makeDialog();
        if (dlg) {
            const int result = dlg->DoModal();
            if (dlg->RestartRequested())
                RequestRestart();
            status = result == CHalvernDlg::RESULT_SHUTDOWN_FAILED ? 3
                     : dlg->IsShutDown() || result == CHalvernDlg::RESULT_OK ? 0
                                                                             : 1;
        }
    }

    if (m_bRestart) {
        CKxLogger::Log(4, KX_INFO, this, "CHalvernApp::InitInstance", "restart");
        // Released before the exec, because the new process takes the same lock and would
        // otherwise report a second copy.
        instance.Unlock();
        power.Unlock();
        plat::SetPowerInhibitor(nullptr);
        if (options.exec)
            options.exec(options.args);
        else
            ExecSelf(options.args);
        status = 1; // the exec failed (logged)
    }
    power.Unlock();
    plat::SetPowerInhibitor(nullptr);
    instance.Unlock();
    return status;
}
