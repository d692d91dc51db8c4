// Metafiles of arbitrary bytes: load as placeable or enhanced, then play into a small image.
#include "core/base/KxLogCapture.h"
#include "core/gui/KxMetaPicture.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdint>
#include <cstdlib>

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    CKxLogCapture::Silence();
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
