#include "core/files/KxGroupFile.h"

#include "platform/Files.h"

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
    std::filesystem::remove(bmp);

    QImage img;
    ASSERT_TRUE(group.LoadImage(bmp.c_str(), img));
    EXPECT_EQ(QSize(12, 8), img.size());
    EXPECT_EQ(qRgb(10, 200, 30), img.pixel(11, 7));
    EXPECT_FALSE(group.LoadImage("notes.txt", img));
    EXPECT_TRUE(img.isNull());

    const std::string plain = plat::JoinPath(dir.Path(), "plain.png");
    ASSERT_TRUE(src.save(QString::fromStdString(plain), "PNG"));
    EXPECT_TRUE(group.LoadImage(plain.c_str(), img));
    EXPECT_FALSE(group.LoadImage(plat::JoinPath(dir.Path(), "none.bmp").c_str(), img));
    // Nothing was left behind in the site folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(2, files); // the group file and the plain picture
}
