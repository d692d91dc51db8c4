// Pictures of a group file: the bytes as a member, decoded straight from memory by
// LoadImage, beside a member of another name and a name that is no member at all.
#include "core/files/KxGroupFile.h"
#include "fuzz/memory_dir.h"
#include "platform/Files.h"

#include <QGuiApplication>
#include <QImage>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
const plat::TempDir* g_dir = nullptr;
}

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Every update fsyncs.
    g_dir = &fuzzdir::MemoryTempDir();
    // The picture formats come as plugins, which want an application.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    // The image readers warn on every damaged picture (a QBuffer::seek past the end, and
    // so on): hundreds of thousands of lines that only slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string path = plat::JoinPath(g_dir->Path(), "pictures.grp");
    std::remove(path.c_str());
    CKxGroupFile group;
    group.SetFileName(path.c_str(), FALSE);
    if (!group.AddData("map.bmp", data, size) || !group.AddData("other.jpg", data, size / 2))
        return 0;
    QImage image;
    if (group.LoadImage("map.bmp", image) && !image.isNull())
        (void)image.pixel(0, 0);
    group.LoadImage("other.jpg", image);
    group.LoadImage("/nonexistent-ovra-dir/none.bmp", image);
    return 0;
}
