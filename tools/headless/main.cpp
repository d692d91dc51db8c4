// ovra-headless: the site without a window. Loads a setup file, runs the console's
// timers over the real lines and prints every event, until --duration or a signal.
#include "core/base/KxLogger.h"
#include "core/base/KxOpenFiles.h"
#include "core/base/KxText.h"
#include "tools/headless/HeadlessRunner.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/signalfd.h>

KX_BUILD_STAMP();

int main(int argc, char** argv)
{
    HEADLESS_OPTIONS options;
    std::string why;
    if (!ParseHeadlessArgs(argc, argv, options, why)) {
        std::fprintf(stderr,
                     "ovra-headless: %s\nusage: ovra-headless [--json] [--report DIR] [--duration S] [--ports INI] "
                     "[--settings FILE] [--no-schedule] [--no-phone] [--demo-offset S] [DEMO] [DEBUG] [setup.kxs]\n",
                     KxEscapedText(why).c_str());
        return 2;
    }
    KxRaiseOpenFileLimit();
    // SIGINT and SIGTERM end the run through the timer loop, never inside it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    // Map pictures and the hidden video windows are drawn without a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    int rc = 0;
    {
        CHeadlessRunner runner(options, stdout);
        if (!runner.Start())
            return 1;
        runner.Run(sigFd);
        runner.Shutdown();
    }
    return rc;
}
