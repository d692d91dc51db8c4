/*
 * Checks CKxGroupFile::LoadImage from both of its sources. Members are first packed from disk or
 * from memory, then a picture is asked for by path and must come out of the group without leaving
 * extra files in the folder. A path with no member behind it is read from disk, where only a
 * regular file may give a picture.
 */
#include "core/files/KxGroupFile.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>

TEST(GroupFileImage, PictureMembersLoadFromMemoryAndPlainFilesFromDisk)
{
    plat::TempDir dir;
    QImage src(12, 8, QImage::Format_RGB888);
    src.fill(qRgb(10, 200, 30));
    const std::string bmp = plat::JoinPath(dir.Path(), "map.bmp");
    ASSERT_TRUE(src.save(QString::fromStdString(bmp), "BMP"));

    CKxGroupFile group;
    group.SetFileName(plat::JoinPath(dir.Path(), "site.grp").c_str(), FALSE);
    ASSERT_TRUE(group.Add(bmp.c_str()));
    ASSERT_TRUE(group.AddData("notes.txt", "hello", 5));
    // With the source file gone, the load below can only succeed from the member that was packed
    // under this path.
    std::filesystem::remove(bmp);

    QImage img;
    ASSERT_TRUE(group.LoadImage(bmp.c_str(), img));
    EXPECT_EQ(QSize(12, 8), img.size());
    EXPECT_EQ(qRgb(10, 200, 30), img.pixel(11, 7));
    // A member that is no picture fails and also clears img, which still held the 12 x 8 picture.
    EXPECT_FALSE(group.LoadImage("notes.txt", img));
    EXPECT_TRUE(img.isNull());

    const std::string plain = plat::JoinPath(dir.Path(), "plain.png");
    ASSERT_TRUE(src.save(QString::fromStdString(plain), "PNG"));
    EXPECT_TRUE(group.LoadImage(plain.c_str(), img));
    EXPECT_FALSE(group.LoadImage(plat::JoinPath(dir.Path(), "none.bmp").c_str(), img));
    // Nothing was left behind in the site folder.
    int files = 0;
    // map.bmp was removed and notes.txt came from memory, so a third file here would be a leftover
    // of the loading.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(2, files); // the group file and the plain picture
}

// A plain picture named where a member was looked for is read as any file: a FIFO, a
// folder or a device there is refused at once, with its reason.
TEST(GroupFileImage, PlainPicturesThatAreNoFilesAreRefused)
{
    plat::TempDir dir;
    QImage src(4, 4, QImage::Format_RGB888);
    src.fill(qRgb(1, 2, 3));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(src.save(&buffer, "PNG"));
    CKxGroupFile group;
    group.SetFileName(plat::JoinPath(dir.Path(), "site.grp").c_str(), FALSE);
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "map.png", std::vector<uint8_t>(png.begin(), png.end()))) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        QImage img;
        BOOL ok = FALSE;
        // Opening a FIFO for reading normally blocks until a writer comes, so the helper must see
        // the call return, not just fail.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] { ok = group.LoadImage(k.path.c_str(), img); }));
        EXPECT_EQ(k.regular, ok == TRUE);
        EXPECT_EQ(k.regular, !img.isNull());
        const std::string kind = k.kind;
        // A missing path must fail as well, but no particular log text is demanded for it.
        if (kind != "regular" && kind != "missing") {
            EXPECT_TRUE(log.Has("CKxGroupFile::LoadImage",
                                kind == "folder" ? "a folder, not a file" : "not a regular file"));
        }
    }
}
