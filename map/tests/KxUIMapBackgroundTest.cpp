/*
 * Checks how a map picture is loaded from a plain file or a group member, measured, and drawn. The
 * tests build small pictures in memory, put them in the fixture's folder or in a group file, load
 * them into a CKxUIMapBackground and then look at kind, size, log text and single pixels.
 * MeasureMapPicture works on the bytes alone and is tested both directly and as the hook the
 * object factory uses for a site's map height. That hook is shared by the whole process, so the
 * test that installs it also takes it out.
 */
#include "map/KxUIMapBackground.h"

#include "core/base/KxLogCapture.h"
#include "core/files/KxGroupFile.h"
#include "core/gui/tests/MetafileFixtures.h"
#include "platform/Files.h"
#include "site/config/ObjectFactory.h"
#include "site/config/PictureSize.h"
#include "map/tests/MapBackgroundFixture.h"
#include "site/config/tests/SetupFixtures.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>

KX_BUILD_STAMP();

namespace {

using namespace maptest;
using metafixture::Emf;
using metafixture::Wmf;

// A red square on white over (0,0)-(100,100): the rectangle (10,10)-(50,50).
Bytes RedSquareWmf(int right = 100, int bottom = 100)
{
    // The brush and the pen are created first and so become objects 0 and 1, which the two select
    // records pick before the rectangle is drawn. Pen style 5 draws no outline. right and bottom
    // change only the frame; the square keeps its coordinates.
    return Wmf(0, 0, right, bottom)
        .Rec(0x020B, {0, 0})
        .Rec(0x020C, {right, bottom})
        .Rec(0x02FC, {0, 0x00FF, 0, 0})
        .Rec(0x02FA, {5, 0, 0, 0, 0})
        .Rec(0x012D, {0})
        .Rec(0x012D, {1})
        .Rec(0x041B, {50, 50, 10, 10})
        .Build();
}

// A green rectangle (20,20)-(80,40) in a 100 x 100 frame.
Bytes GreenBarEmf()
{
    // The green brush is object 1, as index 0 belongs to the metafile itself. The second select
    // takes the stock null pen, so the bar gets no outline.
    return Emf().Rec(39, {1, 0, 0x0000FF00, 0}).Rec(37, {1}).Rec(37, {0x80000008}).Rec(43, {20, 20, 80, 40}).Build();
}

using MapBackground = maptest::BackgroundFixture;

} // namespace

// Runs one table over both sources: with a group the name may be a member or, failing that, a
// file; without one it is a path. A failed load must leave KIND_NONE and an ERROR line.
TEST_F(MapBackground, LoadsEachKindFromFileOrGroup)
{
    CKxGroupFile group;
    group.SetFileName(Path("setup.kxs.grp").c_str(), FALSE);
    const Bytes bmp = Picture(120, 60, kRed, "BMP");
    const Bytes png = Picture(64, 48, kRed, "PNG");
    ASSERT_EQ(group.AddData("map.bmp", bmp.data(), bmp.size()), TRUE);
    ASSERT_EQ(group.AddData("map.png", png.data(), png.size()), TRUE);
    const Bytes wmf = RedSquareWmf();
    const Bytes emf = GreenBarEmf();
    ASSERT_EQ(group.AddData("map.wmf", wmf.data(), wmf.size()), TRUE);
    // Starts with the bitmap signature but holds nothing usable after it, so recognising the
    // signature alone is not enough to load it.
    ASSERT_EQ(group.AddData("broken.bmp", "BM nonsense", 11), TRUE);
    WriteFile(Path("plain.bmp"), bmp);
    WriteFile(Path("plain.emf"), emf);

    struct Case
    {
        std::string name;
        bool useGroup;
        BOOL ok;
        int kind, w, h;
    };
    // The WMF frame runs from 0 to 100 with both ends counted, hence 101; the EMF reports 100 for
    // its frame.
    const Case cases[] = {
        {"map.bmp", true, TRUE, CKxUIMapBackground::KIND_BITMAP, 120, 60},
        {"map.png", true, TRUE, CKxUIMapBackground::KIND_BITMAP, 64, 48},
        {"map.wmf", true, TRUE, CKxUIMapBackground::KIND_METAFILE, 101, 101},
        {Path("plain.bmp"), false, TRUE, CKxUIMapBackground::KIND_BITMAP, 120, 60},
        {Path("plain.emf"), false, TRUE, CKxUIMapBackground::KIND_METAFILE, 100, 100},
        {Path("plain.emf"), true, TRUE, CKxUIMapBackground::KIND_METAFILE, 100, 100}, // no member: the file
        {"broken.bmp", true, FALSE, CKxUIMapBackground::KIND_NONE, 0, 0},
        {Path("missing.bmp"), false, FALSE, CKxUIMapBackground::KIND_NONE, 0, 0},
        {"", false, FALSE, CKxUIMapBackground::KIND_NONE, 0, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so an error logged by an earlier one cannot satisfy the
        // check below.
        CKxLogCapture log(4);
        CKxUIMapBackground b;
        EXPECT_EQ(b.Load(c.name.c_str(), c.useGroup ? &group : nullptr, 600.0), c.ok) << c.name;
        EXPECT_EQ(b.GetKind(), c.kind) << c.name;
        // Holds for failed loads too: the world width given to Load is kept even without a
        // picture.
        EXPECT_EQ(b.GetWorldWidth(), 600.0);
        if (c.ok) {
            EXPECT_EQ(b.GetWidth(), c.w) << c.name;
            EXPECT_EQ(b.GetHeight(), c.h) << c.name;
        } else {
            EXPECT_TRUE(log.Has("ERROR", "CKxUIMapBackground::Load")) << c.name;
        }
    }
    // Loading read files only: everything is still there, nothing else was made.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    // The group file, plain.bmp and plain.emf. A member unpacked into a temporary file here and
    // left behind would make it four.
    EXPECT_EQ(files, 3);
    EXPECT_TRUE(std::filesystem::exists(Path("plain.emf")));
}

TEST_F(MapBackground, APlainFileNamedLikeAMissingMemberIsNeverDeleted)
{
    // Garbage under the member's name beside the group file: the load fails, the file stays.
    CKxGroupFile group;
    group.SetFileName(Path("setup.kxs.grp").c_str(), FALSE);
    const Bytes other = Picture(8, 8, kRed, "PNG");
    ASSERT_EQ(group.AddData("other.png", other.data(), other.size()), TRUE);
    const std::string name = Path("site.wmf");
    WriteFile(name, Bytes(64, 0x55));
    CKxLogCapture log(0);
    CKxUIMapBackground b;
    EXPECT_EQ(b.Load(name.c_str(), &group, 1.0), FALSE);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(std::filesystem::file_size(name), 64u);
}

// The picture named by the setup file, and the group file it may sit in: a FIFO, a folder
// or a device in either place is refused at once with its reason, never waited on.
TEST_F(MapBackground, PictureAndGroupThatAreNoFilesAreRefusedWithTheirReason)
{
    const Bytes bmp = Picture(20, 10, kRed, "BMP");
    CKxGroupFile source;
    source.SetFileName(Path("source.grp").c_str(), FALSE);
    ASSERT_EQ(source.AddData("map.bmp", bmp.data(), bmp.size()), TRUE);
    Bytes group;
    // The finished group is read back as raw bytes, so the same valid content can be offered
    // through each kind of file.
    ASSERT_TRUE(plat::ReadFile(source.GetFileName(), group));

    const struct { const char* place; const Bytes& bytes; } places[] = {{"picture", bmp}, {"group", group}};
    for (const auto& place : places) {
        for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), std::string(place.place) + ".bmp", place.bytes)) {
            SCOPED_TRACE(std::string(place.place) + " " + k.kind);
            const bool asPicture = std::string(place.place) == "picture";
            CKxGroupFile g;
            g.SetFileName(asPicture ? Path("none.grp").c_str() : k.path.c_str(), FALSE);
            CKxLogCapture log(0);
            BOOL loaded = FALSE;
            // Opening a FIFO for reading normally blocks until a writer appears, so the load runs
            // under a helper that checks it comes back by itself. loaded is set through the
            // capture and read only after that.
            ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
                CKxUIMapBackground b;
                loaded = b.Load(asPicture ? k.path.c_str() : "map.bmp", &g, 1.0);
            }));
            EXPECT_EQ(k.regular, loaded == TRUE);
            const std::string kind = k.kind;
            if (kind == "fifo" || kind == "device" || kind == "folder") {
                const char* why = kind == "folder" ? "a folder, not a file" : "not a regular file";
                EXPECT_TRUE(log.Has(asPicture ? "CKxUIMapBackground::Load" : "CKxGroupFile::ReadMember", why));
            }
            if (!k.regular) {
                EXPECT_TRUE(log.Has("ERROR", "Cannot load the map picture"));
            }
        }
    }
}

TEST_F(MapBackground, DrawsBitmapsMetafilesAndDarkRedWhenEmpty)
{
    WriteFile(Path("a.wmf"), RedSquareWmf());
    WriteFile(Path("a.emf"), GreenBarEmf());
    WriteFile(Path("a.png"), Picture(10, 10, qRgb(0, 0, 255), "PNG"));
    // About twice the 100-unit frames, so metafile coordinates double: the red square covers
    // roughly 20 to 100 both ways, and the green bar 40 to 160 across and 40 to 80 down.
    RECT r{0, 0, 200, 200};
    {
        CKxUIMapBackground b;
        ASSERT_EQ(b.Load(Path("a.wmf").c_str(), nullptr, 1.0), TRUE);
        QImage img = Canvas(200, 200);
        QPainter p(&img);
        EXPECT_EQ(b.Draw(&p, &r), TRUE);
        p.end();
        EXPECT_EQ(img.pixel(60, 60), kRed);
        EXPECT_EQ(img.pixel(150, 150), qRgb(255, 255, 255));
    }
    {
        CKxUIMapBackground b;
        ASSERT_EQ(b.Load(Path("a.emf").c_str(), nullptr, 1.0), TRUE);
        QImage img = Canvas(200, 200);
        QPainter p(&img);
        EXPECT_EQ(b.Draw(&p, &r), TRUE);
        p.end();
        EXPECT_EQ(img.pixel(100, 60), qRgb(0, 255, 0));
        EXPECT_EQ(img.pixel(100, 120), qRgb(255, 255, 255));
    }
    {
        // Far larger than the surface, as at a high zoom: only the visible part is drawn.
        CKxUIMapBackground b;
        ASSERT_EQ(b.Load(Path("a.png").c_str(), nullptr, 1.0), TRUE);
        QImage img = Canvas(200, 200);
        QPainter p(&img);
        // A thousand million pixels each way still fits an int, but a 10 x 10 picture scaled to
        // that size would never fit in memory, so the drawing has to be limited to the visible
        // part.
        RECT huge{-500000000, -500000000, 500000000, 500000000};
        EXPECT_EQ(b.Draw(&p, &huge), TRUE);
        p.end();
        EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 255));
        EXPECT_EQ(img.pixel(199, 199), qRgb(0, 0, 255));
    }
    {
        CKxLogCapture log(0);
        CKxUIMapBackground b;
        EXPECT_EQ(b.Load(Path("none.bmp").c_str(), nullptr, 1.0), FALSE);
        QImage img = Canvas(200, 200);
        QPainter p(&img);
        RECT part{50, 50, 150, 150};
        // FALSE reports that there is no picture, yet the rectangle is still filled; the pixel
        // outside it must stay white.
        EXPECT_EQ(b.Draw(&p, &part), FALSE);
        p.end();
        EXPECT_EQ(img.pixel(100, 100), kDarkRed);
        EXPECT_EQ(img.pixel(10, 10), qRgb(255, 255, 255));
    }
}

TEST_F(MapBackground, MeasuresPicturesForTheSetupReader)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool ok;
        int w, h;
    };
    const Case cases[] = {
        {"bmp", Picture(321, 123, kRed, "BMP"), true, 321, 123},
        {"png", Picture(40, 30, kRed, "PNG"), true, 40, 30},
        {"wmf", RedSquareWmf(199, 99), true, 200, 100},
        {"emf", GreenBarEmf(), true, 100, 100},
        {"garbage", Bytes(100, 0x11), false, 0, 0},
        {"empty", Bytes(), false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = 0;
        int h = 0;
        EXPECT_EQ(MeasureMapPicture(c.bytes, w, h), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.what;
            EXPECT_EQ(h, c.h) << c.what;
        }
    }

    // A site whose background is a metafile gets its map height from the picture once
    // the measure is installed: 1000 across, 200 x 100 picture, so 500 high.
    const std::string setup = Path("setup.kxs");
    {
        CKxGroupFile group;
        group.SetFileName((setup + ".grp").c_str(), FALSE);
        const Bytes wmf = RedSquareWmf(199, 99);
        // WMF content under a .bmp name: the kind has to be found from the bytes, not from the
        // extension.
        ASSERT_EQ(group.AddData("map.bmp", wmf.data(), wmf.size()), TRUE);
    }
    const auto bytes = fixture::SocketAndKxs(); // background "map.bmp"
    {
        CKxLogCapture log(0);
        OFNS::CObjectFactory f;
        f.LoadFromBytes(bytes.data(), bytes.size(), setup);
        EXPECT_EQ(f.GetMapHeight(), 1000); // the bitmap reader alone cannot read it
    }
    OFNS::SetPictureMeasure(MeasureMapPicture);
    OFNS::CObjectFactory f;
    f.LoadFromBytes(bytes.data(), bytes.size(), setup);
    // Taken out again at once, because the hook outlives this test and later loads in the same
    // process would go on using it.
    OFNS::SetPictureMeasure(nullptr);
    EXPECT_EQ(f.GetMapWidth(), 1000);
    EXPECT_EQ(f.GetMapHeight(), 500);
}
