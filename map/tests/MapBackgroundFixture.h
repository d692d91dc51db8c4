// What the background tests share: the application, pictures encoded by Qt, files in a
// fresh folder and a canvas to draw on.
#pragma once

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace maptest {

using Bytes = std::vector<uint8_t>;

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kDarkRed = qRgb(127, 0, 0);

inline QGuiApplication& App()
{
    // QGuiApplication keeps a reference to argc and uses the argv strings for its whole life, so
    // all three are static, like the application itself. It is built on the first call and later
    // calls return the same one, since a process may hold only one.
    static int argc = 1;
    static char name[] = "ovra_map_background_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

inline Bytes Encode(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

inline Bytes Picture(int w, int h, QRgb colour, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return Encode(image, format);
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the function returns. An existing file is truncated.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline QImage Canvas(int w, int h, QRgb fill = qRgb(255, 255, 255))
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

class BackgroundFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        // A fatal failure here makes the test framework skip the test body.
        ASSERT_TRUE(dir.IsValid());
    }
    std::string Path(const char* name) const { return plat::JoinPath(dir.Path(), name); }

    // Each test gets its own fixture object, hence its own folder.
    plat::TempDir dir;
};

} // namespace maptest
