// The main of the window tests: the application lives on main's stack, as a static one
// would be torn down after the Qt globals it still uses.
#include "core/base/KxLogger.h"
#include "core/gui/KxFonts.h"

#include <gtest/gtest.h>

#include <QApplication>

KX_BUILD_STAMP();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    KxInstallFontFaces(); // as the console does at start
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
