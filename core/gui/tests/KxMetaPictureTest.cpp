#include "core/gui/KxMetaPicture.h"
#include "core/gui/tests/MetafileFixtures.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

#include <initializer_list>
#include <vector>

namespace {

using namespace metafixture;

QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "ovra_metafile_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

Bytes PolygonTriangle16()
{
    Bytes p;
    for (uint32_t v : {0u, 0u, 99u, 99u})
        Put32(p, v);
    Put32(p, 3);
    for (int v : {50, 50, 90, 90, 10, 90})
        Put16(p, v);
    return p;
}

QImage White(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

const QRgb kWhite = qRgb(255, 255, 255);

} // namespace

TEST(MetaPicture, PlaceableFixtureDrawsItsShapes)
{
    App();
    Bytes wmf = Wmf(0, 0, 100, 100)
                    .Rec(0x020B, {0, 0})          // window origin
                    .Rec(0x020C, {100, 100})      // window extent
                    .Rec(0x02FC, {0, 0x00FF, 0, 0}) // solid red brush (colour 0x000000FF) -> object 0
                    .Rec(0x02FA, {5, 0, 0, 0, 0})   // null pen -> object 1
                    .Rec(0x012D, {0})
                    .Rec(0x012D, {1})
                    .Rec(0x041B, {50, 50, 10, 10})  // rectangle (10,10)-(50,50)
                    .Rec(0x02FC, {0, 0, 0x00FF, 0}) // blue brush -> object 2
                    .Rec(0x012D, {2})
                    .Rec(0x0418, {95, 95, 60, 60})  // ellipse (60,60)-(95,95)
                    .Rec(0x02FA, {0, 3, 0, 0xFF00, 0}) // green pen, width 3 -> object 3
                    .Rec(0x012D, {3})
                    .Rec(0x0214, {80, 5})           // move to (5, 80)
                    .Rec(0x0213, {80, 45})          // line to (45, 80)
                    .Rec(0x0626, {1, 2, 3})         // an escape: not drawn, counted
                    .Build();
    CKxMetaPicture pic;
    ASSERT_TRUE(pic.Load(wmf.data(), wmf.size()));
    ASSERT_NE(nullptr, pic.m_hMeta);
    EXPECT_EQ(101, pic.m_nWidth);
    EXPECT_EQ(101, pic.m_nHeight);

    QImage img = White(200, 200);
    CKxLogCapture log;
    {
        QPainter p(&img);
        RECT r{0, 0, 200, 200}; // twice the window
        ASSERT_TRUE(pic.Play(&p, &r));
    }
    img.save("metafile_wmf.png");
    EXPECT_EQ(qRgb(255, 0, 0), img.pixel(60, 60));   // inside the rectangle
    EXPECT_EQ(kWhite, img.pixel(10, 10));            // outside everything
    EXPECT_EQ(kWhite, img.pixel(110, 60));
    EXPECT_EQ(qRgb(0, 0, 255), img.pixel(155, 155)); // ellipse centre
    EXPECT_EQ(kWhite, img.pixel(124, 124));          // ellipse corner box, outside the curve
    EXPECT_EQ(qRgb(0, 255, 0), img.pixel(50, 160));  // the line
    EXPECT_EQ(kWhite, img.pixel(50, 150));
    EXPECT_EQ(1, pic.GetSkippedRecords());
    EXPECT_EQ(1, log.Count("WARNING", "CKxMetaPicture::Play: Skipped 1 records (first of type 0x626)"));
}

TEST(MetaPicture, EnhancedFixtureDrawsItsShapes)
{
    App();
    Bytes emf = Emf()
                    .Rec(39, {1, 0, 0x0000FF00, 0}) // green brush as object 1
                    .Rec(37, {1})
                    .Rec(37, {0x80000008})           // stock null pen
                    .Rec(43, {20, 20, 80, 40})       // rectangle
                    .Rec(39, {2, 0, 0x00FF0000, 0})  // blue brush as object 2
                    .Rec(37, {2})
                    .Raw(86, PolygonTriangle16())    // triangle (50,50) (90,90) (10,90)
                    .Rec(0x7F, {1, 2})               // not ours: skipped
                    .Rec(75, {0, 0})                 // clip region: skipped too
                    .Build();
    CKxMetaPicture pic;
    ASSERT_TRUE(pic.Load(emf.data(), emf.size()));
    EXPECT_EQ(100, pic.m_nWidth);
    EXPECT_EQ(100, pic.m_nHeight);
    QImage img = White(200, 200);
    {
        QPainter p(&img);
        RECT r{0, 0, 200, 200};
        ASSERT_TRUE(pic.Play(&p, &r));
    }
    img.save("metafile_emf.png");
    EXPECT_EQ(qRgb(0, 255, 0), img.pixel(100, 60));  // rectangle, scaled by 2
    EXPECT_EQ(kWhite, img.pixel(100, 90));
    EXPECT_EQ(qRgb(0, 0, 255), img.pixel(100, 160)); // triangle
    EXPECT_EQ(kWhite, img.pixel(30, 110));           // left of the triangle's slope
    EXPECT_EQ(2, pic.GetSkippedRecords());
}

TEST(MetaPicture, PolyPolygonsInBothFormats)
{
    App();
    // Two squares, (10,10)-(40,40) and (60,60)-(90,90), as one record.
    const int corners[] = {10, 10, 40, 10, 40, 40, 10, 40, 60, 60, 90, 60, 90, 90, 60, 90};
    Bytes emf16, emf32;
    for (Bytes* b : {&emf16, &emf32})
    {
        for (uint32_t v : {0u, 0u, 99u, 99u, 2u, 8u, 4u, 4u}) // bounds, polygons, points, counts
            Put32(*b, v);
        for (int v : corners)
            b == &emf16 ? Put16(*b, v) : Put32(*b, static_cast<uint32_t>(v));
    }
    Wmf wmf(0, 0, 100, 100);
    wmf.Rec(0x020B, {0, 0}).Rec(0x020C, {100, 100}).Rec(0x02FC, {0, 0x00FF, 0, 0}).Rec(0x02FA, {5, 0, 0, 0, 0});
    wmf.Rec(0x012D, {0}).Rec(0x012D, {1});
    wmf.Rec(0x0538, {2, 4, 4, 10, 10, 40, 10, 40, 40, 10, 40, 60, 60, 90, 60, 90, 90, 60, 90});
    auto emf = [](uint32_t type, const Bytes& params) {
        return Emf().Rec(39, {1, 0, 0x000000FF, 0}).Rec(37, {1}).Rec(37, {0x80000008}).Raw(type, params).Build();
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"WMF", wmf.Build()},
        {"EMF, 16-bit points", emf(91, emf16)},
        {"EMF, 32-bit points", emf(8, emf32)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CKxMetaPicture pic;
        ASSERT_TRUE(pic.Load(c.bytes.data(), c.bytes.size()));
        QImage img = White(100, 100);
        {
            QPainter p(&img);
            RECT r{0, 0, 100, 100};
            ASSERT_TRUE(pic.Play(&p, &r));
        }
        EXPECT_EQ(qRgb(255, 0, 0), img.pixel(25, 25));
        EXPECT_EQ(qRgb(255, 0, 0), img.pixel(75, 75));
        EXPECT_EQ(kWhite, img.pixel(50, 50));
        EXPECT_EQ(kWhite, img.pixel(75, 25));
    }
}

TEST(MetaPicture, RefusedFiles)
{
    App();
    CKxMetaPicture pic;
    Bytes bad = Wmf(0, 0, 10, 10).Rec(0x041B, {5, 5, 1, 1}).Build(false); // checksum off by one bit
    EXPECT_FALSE(pic.LoadPlaceable(bad.data(), bad.size()));
    EXPECT_FALSE(pic.Load(bad.data(), bad.size()));
    EXPECT_EQ(nullptr, pic.m_hMeta);
    QImage img = White(10, 10);
    QPainter p(&img);
    EXPECT_FALSE(pic.Play(&p, nullptr));

    plat::TempDir dir;
    const std::string path = plat::JoinPath(dir.Path(), "map.wmf");
    ASSERT_TRUE(plat::WriteFileAtomic(path, bad));
    EXPECT_FALSE(pic.Load(path.c_str()));
    EXPECT_FALSE(pic.Load(plat::JoinPath(dir.Path(), "missing.emf").c_str()));
    Bytes good = Wmf(0, 0, 10, 10).Rec(0x041B, {5, 5, 1, 1}).Build();
    ASSERT_TRUE(plat::WriteFileAtomic(path, good));
    EXPECT_TRUE(pic.Load(path.c_str()));
    Bytes emf = Emf().Build();
    emf[40] = 'X'; // signature
    EXPECT_FALSE(pic.LoadEnhanced(emf.data(), emf.size()));
    EXPECT_EQ(nullptr, pic.m_hMeta);
}

TEST(MetaPicture, DamagedRecordsEndThePlayCleanly)
{
    App();
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    Bytes wmfZero = Wmf(0, 0, 10, 10).Build();
    wmfZero[22 + 18] = 0; // first record's size 0
    Bytes wmfHuge = Wmf(0, 0, 10, 10).Rec(0x0324, {0x7FFF, 1, 1}).Build(); // polygon claims 32767 points
    Bytes emfHuge = Emf().Rec(86, {0, 0, 9, 9, 0x40000000, 1}).Build();
    Bytes emfPast = Emf().Rec(43, {0, 0, 5, 5}).Build();
    emfPast[88 + 4] = 0xF0; // record size past the end
    Bytes emfText = Emf().Rec(84, {0, 0, 9, 9, 1, 0, 0, 0, 0, 1000, 0xFFFFFF00u, 0, 0, 0, 0, 0, 0}).Build();
    Bytes wmfPolys = Wmf(0, 0, 10, 10).Rec(0x0538, {1, 100, 1, 1}).Build(); // 100 points in a 4-byte rest
    Bytes emfPolys = Emf().Rec(91, {0, 0, 9, 9, 0x40000000, 1}).Build();   // polygon count
    const Case cases[] = {
        {"WMF record of size 0", wmfZero},
        {"WMF polygon past its record", wmfHuge},
        {"WMF poly-polygon past its record", wmfPolys},
        {"EMF poly-polygon count", emfPolys},
        {"EMF polygon count", emfHuge},
        {"EMF record past the end", emfPast},
        {"EMF text offset", emfText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CKxMetaPicture pic;
        ASSERT_TRUE(pic.Load(c.bytes.data(), c.bytes.size()));
        QImage img = White(20, 20);
        CKxLogCapture log;
        QPainter p(&img);
        EXPECT_TRUE(pic.Play(&p, nullptr));
        EXPECT_EQ(1, log.Count("ERROR", "Damaged record"));
    }
}

TEST(MetaPicture, TextAndEmbeddedBitmapRecords)
{
    App();
    // STRETCHDIB: a 2x2 24-bit picture (bottom-up: blue, white / red, green on top) into (60,60)-(100,100).
    // Words: rop SRCCOPY (0x00CC0020), usage, source h w y x, destination h w y x, then the DIB.
    std::vector<int> dib = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 40, 40, 60, 60};
    const int header[] = {40, 0, 2, 0, 2, 0, 1, 24, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    dib.insert(dib.end(), std::begin(header), std::end(header));
    // Rows of 8 bytes: (B G R)(B G R) + 2 padding bytes, as words.
    const int rows[] = {0x00FF, 0xFF00, 0xFFFF, 0x0000, 0x0000, 0x00FF, 0x00FF, 0x0000};
    dib.insert(dib.end(), std::begin(rows), std::end(rows));
    Wmf w(0, 0, 100, 100);
    w.Rec(0x020C, {100, 100});
    w.Rec(0x0209, {0x0000, 0x0000}); // black text
    w.Rec(0x0102, {1});              // transparent background
    w.Rec(0x02FB, {-20, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0});
    w.Rec(0x012D, {0});
    w.Rec(0x0521, {4, 'W' | ('W' << 8), 'W' | ('W' << 8), 30, 5}); // "WWWW" at (5, 30), top-aligned
    Bytes recs = w.Build();
    // The bitmap record goes in by hand, before the end record.
    Bytes rec;
    Put32(rec, static_cast<uint32_t>(3 + dib.size()));
    Put16(rec, 0x0F43);
    for (int v : dib)
        Put16(rec, v);
    recs.insert(recs.end() - 6, rec.begin(), rec.end());
    CKxMetaPicture pic;
    ASSERT_TRUE(pic.Load(recs.data(), recs.size()));
    QImage img = White(100, 100);
    {
        QPainter p(&img);
        ASSERT_TRUE(pic.Play(&p, nullptr)); // natural size: 101 x 101
    }
    img.save("metafile_text.png");
    int dark = 0;
    for (int y = 30; y < 52; ++y)
        for (int x = 5; x < 60; ++x)
            dark += qGray(img.pixel(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 50); // the text is there
    int above = 0;
    for (int x = 0; x < 100; ++x)
        above += qGray(img.pixel(x, 25)) < 100 ? 1 : 0;
    EXPECT_EQ(0, above); // and hangs below its reference point
    EXPECT_EQ(qRgb(255, 0, 0), img.pixel(68, 68));   // top-left of the bitmap
    EXPECT_EQ(qRgb(0, 255, 0), img.pixel(90, 68));   // top-right
    EXPECT_EQ(qRgb(0, 0, 255), img.pixel(68, 90));   // bottom-left
    EXPECT_EQ(qRgb(255, 255, 255), img.pixel(90, 90));
    EXPECT_EQ(0, pic.GetSkippedRecords());
}

TEST(MetaPicture, DeepSavesAreBoundedAndTheirRestoresStillMatch)
{
    // Each save record is 6 bytes but copies the whole drawing state: the depth kept is
    // bounded, and restores past it still return to the levels that were kept.
    App();
    Wmf w(0, 0, 100, 100);
    w.Rec(0x020B, {0, 0}).Rec(0x020C, {100, 100});
    w.Rec(0x02FC, {0, 0x00FF, 0, 0}).Rec(0x012D, {0}); // red brush
    w.Rec(0x02FA, {5, 0, 0, 0, 0}).Rec(0x012D, {1});   // null pen
    w.Rec(0x001E, {});                                 // level 1: red
    w.Rec(0x02FC, {0, 0, 0x00FF, 0}).Rec(0x012D, {2}); // blue brush
    for (int i = 0; i < 3000; ++i)
        w.Rec(0x001E, {});
    w.Rec(0x0127, {static_cast<uint16_t>(-3000)});     // back above all of them: blue
    w.Rec(0x041B, {40, 40, 0, 0});                     // rectangle (0,0)-(40,40)
    w.Rec(0x0127, {static_cast<uint16_t>(-1)});        // level 1 again: red
    w.Rec(0x041B, {100, 100, 60, 60});                 // rectangle (60,60)-(100,100)
    const Bytes wmf = w.Build();
    CKxMetaPicture pic;
    ASSERT_TRUE(pic.Load(wmf.data(), wmf.size()));
    QImage img = White(100, 100);
    CKxLogCapture log;
    {
        QPainter p(&img);
        RECT r{0, 0, 100, 100};
        ASSERT_TRUE(pic.Play(&p, &r));
    }
    EXPECT_EQ(qRgb(0, 0, 255), img.pixel(20, 20));
    EXPECT_EQ(qRgb(255, 0, 0), img.pixel(80, 80));
    EXPECT_EQ(1, log.Count("WARNING", "CKxMetaPicture::Play: Saved states beyond 1024 levels not kept (1977)"));
}
