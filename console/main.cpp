/*
 * Sets up Qt, the fonts and the open-file limit, then hands the run to the application object with
 * a callback that builds the main dialog.
 */
#include "console/app/HalvernApp.h"
#include "console/app/HalvernDlg.h"
#include "console/app/SiteFactory.h"
#include "console/shell/CommandLine.h"
#include "core/base/KxLogger.h"
#include "core/gui/KxFonts.h"
#include "core/base/KxOpenFiles.h"

#include <QApplication>

KX_BUILD_STAMP();

int main(int argc, char** argv)
{
    // Must come first: Qt needs its application object before fonts and widgets.
    QApplication app(argc, argv);
    KxInstallFontFaces();
    CKxLogger::Log(4, KX_INFO, nullptr, "main", "Built on %s", CKxBuildTime::GetText());
    KxRaiseOpenFileLimit();

    CHalvernApp theApp;
    CHalvernApp::OPTIONS options;
    options.args = ArgumentsOf(argc, argv);
    // The result becomes the process exit code.
    return theApp.InitInstance(options, [&] {
        CONSOLE_PARTS parts;
        parts.args = options.args;
        parts.makeSite = MakeConsoleSite;
        parts.makeVideo = MakeConsoleVideo;
        return std::make_unique<CHalvernDlg>(std::move(parts));
    });
}
