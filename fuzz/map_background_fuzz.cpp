// Map pictures of arbitrary bytes: measured for the setup reader, then loaded as a
// group-file member and drawn into a small surface.
#include "core/base/KxLogCapture.h"
#include "core/files/KxGroupFile.h"
#include "map/KxUIMapBackground.h"
#include "platform/Files.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <vector>

KX_BUILD_STAMP();

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {
plat::TempDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    CKxLogCapture::Silence();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    // The image readers warn on every damaged picture: lines that only slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static plat::TempDir dir;
    g_dir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<BYTE> bytes(data, data + size);
    int w = 0;
    int h = 0;
    const bool measured = MeasureMapPicture(bytes, w, h);
    if (measured && (w <= 0 || h <= 0))
        std::abort();
    // Only pictures small enough to draw quickly go on.
    if (!measured || static_cast<long long>(w) * h > 4000000)
        return 0;
    CKxGroupFile group;
    group.SetFileName(plat::JoinPath(g_dir->Path(), "fuzz.grp").c_str(), FALSE);
    group.Remove("map");
    if (!group.AddData("map", data, size))
        return 0;
    CKxUIMapBackground background;
    if (!background.Load("map", &group, 1.0))
        return 0;
    QImage canvas(48, 48, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    RECT r{-10, -10, 60, 60};
    background.Draw(&p, &r);
    return 0;
}
