// Metafiles of arbitrary bytes: load as placeable or enhanced, then play into a small image.
#include "core/base/KxLogger.h"
#include "core/gui/KxMetaPicture.h"
#include "platform/Files.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static plat::TempDir dir;
    const std::string ini = plat::JoinPath(dir.Path(), "fuzz.ini");
    if (FILE* f = std::fopen(ini.c_str(), "w"))
    {
        std::fputs("[LOGGER]\nFLAGS=0\nLEVEL=0\n", f);
        std::fclose(f);
    }
    CKxLogger::Init(ini.c_str());
    // Text records need fonts, which need an application.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKxMetaPicture pic;
    if (!pic.Load(data, size))
        return 0;
    QImage canvas(48, 48, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    RECT r{0, 0, 48, 48};
    pic.Play(&p, &r);
    return 0;
}
