/*
 * Uses the image classes from two threads at once or in turn. One thread refills a CKxImageDIB
 * while another draws and copies it, so Set, Draw and CreateBitmap must tolerate each other. A
 * picture painted on a worker is then read by the main thread.
 */
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxMemoryDC.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <thread>

TEST(ImageDIBThreads, OneThreadFillsWhileAnotherDraws)
{
    CKxImageDIB dib;
    BITMAPINFOHEADER a{40, 64, 48, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    BITMAPINFOHEADER b{40, 32, 24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::thread writer([&] {
        // Switching between 9216 and 3072 pixel bytes changes size and depth under the reader.
        for (int n = 0; n < 200; ++n)
            dib.Set(n % 2 ? &a : &b, nullptr);
    });
    QImage canvas(64, 48, QImage::Format_RGB32);
    QPainter p(&canvas);
    for (int n = 0; n < 200; ++n)
    {
        RECT r{0, 0, 64, 48};
        dib.Draw(&p, &r, TRUE, FALSE);
        dib.CreateBitmap(nullptr, nullptr);
    }
    p.end();
    writer.join();
    EXPECT_FALSE(dib.IsEmpty());
}

TEST(MemoryDCThreads, DrawnOnAWorkerThreadAndHandedOver)
{
    // The map background renders off the user-interface thread: nothing here may need it.
    CKxImageDIB dib;
    std::thread worker([&] {
        CKxMemoryDC dc;
        dc.Create(64, 32, RGBColor(0, 0, 0));
        dc.GetPainter()->setBrush(Qt::yellow);
        dc.GetPainter()->drawEllipse(QRect(16, 0, 32, 32));
        dc.GetImage(dib);
    });
    // Joining first guarantees that the picture is complete when it is read.
    worker.join();
    QImage back = dib.CreateBitmap(nullptr, nullptr);
    ASSERT_EQ(QSize(64, 32), back.size());
    EXPECT_EQ(qRgb(255, 255, 0), back.pixel(32, 16));
    EXPECT_EQ(qRgb(0, 0, 0), back.pixel(1, 1));
}
