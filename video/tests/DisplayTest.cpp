/*
 * Checks what the display paints by drawing into an off-screen image and reading the pixels back.
 * A painting test stores a frame in the bitmap the display draws from, paints it into a client of
 * a chosen size and looks at colours and positions. The last test paints nothing and checks only
 * where a long caption is cut.
 */
#include "video/display/KxDirectDrawVideo.h"

#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

KX_BUILD_STAMP();

using videotest::Frame;

namespace {


class TestDisplay : public CKxDirectDrawVideo
{
public:
    CKxImageDIB* GetVideoDIB() override { return &dib; }
    void Show(const Frame& f) { ASSERT_TRUE(dib.Set(&f.header, f.bits.data())); }
    // One paint into a client of w x h, grey beforehand so untouched pixels show.
    QImage Paint(int w, int h, BOOL stretch)
    {
        OnSize(w, h);
        QImage out(w, h, QImage::Format_RGB32);
        out.fill(QColor(128, 128, 128));
        QPainter p(&out);
        EXPECT_TRUE(OnPaint(&p, stretch));
        // The painter has to finish with the image before the image is returned.
        p.end();
        return out;
    }
    CKxImageDIB dib;
};

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// Compares without the alpha byte. The box becomes the smallest rectangle round all differing
// pixels and is empty when there are none.
int CountNot(const QImage& img, QRgb colour, QRect* box = nullptr)
{
    int n = 0;
    QRect b;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF))
            {
                ++n;
                b = b.united(QRect(x, y, 1, 1));
            }
    if (box)
        *box = b;
    return n;
}

} // namespace

TEST(Display, StretchFillsTheWindow)
{
    TestDisplay d;
    d.Show(Frame(320, 240, 255, 0, 0));
    const QImage img = d.Paint(400, 300, TRUE);
    EXPECT_EQ(CountNot(img, kRed), 0);
}

TEST(Display, WithoutStretchTheFrameIsCentredAndClipped)
{
    TestDisplay d;
    d.Show(Frame(320, 240, 255, 0, 0));
    QImage img = d.Paint(400, 300, FALSE);
    QRect box;
    // The margins are (400 - 320) / 2 = 40 and (300 - 240) / 2 = 30. Exactly the frame's pixels
    // may differ from black, so the border must have been painted black over the grey.
    EXPECT_EQ(CountNot(img, kBlack, &box), 320 * 240);
    EXPECT_EQ(box, QRect(40, 30, 320, 240));

    // Larger than the client: its middle shows, clipped on every side.
    Frame big(640, 480, 0, 0, 0);
    for (int y = 0; y < 480; ++y)
        big.Row(y, y < 240 ? 255 : 0, 0, y < 240 ? 0 : 255);
    d.Show(big);
    // The frame overhangs by (480 - 300) / 2 = 90 rows at the top, so client row 149 shows frame
    // row 239, the last red one, and row 150 the first blue one.
    img = d.Paint(400, 300, FALSE);
    EXPECT_EQ(img.pixel(0, 0), kRed);
    EXPECT_EQ(img.pixel(399, 149), kRed);
    EXPECT_EQ(img.pixel(0, 150), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(399, 299), qRgb(0, 0, 255));

    // No frame without stretch: nothing is painted at all.
    TestDisplay empty;
    empty.SetCaption("CAM", nullptr, RGBColor(255, 255, 255));
    img = empty.Paint(100, 80, FALSE);
    EXPECT_EQ(CountNot(img, qRgb(128, 128, 128)), 0);
}

TEST(Display, FrameSizeAndRowOrderFollowTheFrame)
{
    TestDisplay d;
    d.Show(Frame(320, 240, 0, 255, 0));
    d.Paint(400, 300, TRUE);
    EXPECT_EQ(d.GetFrameSurface().size(), QSize(320, 240));
    for (bool bottomUp : {false, true})
    {
        // Rows are numbered from the top of the picture in both memory orders, so both passes must
        // show red above blue.
        Frame f(640, 480, 0, 0, 255, bottomUp);
        for (int y = 0; y < 240; ++y)
            f.Row(y, 255, 0, 0); // top half red
        d.Show(f);
        const QImage img = d.Paint(400, 300, TRUE);
        EXPECT_EQ(d.GetFrameSurface().size(), QSize(640, 480));
        EXPECT_EQ(img.pixel(200, 10), kRed) << bottomUp;
        EXPECT_EQ(img.pixel(200, 290), qRgb(0, 0, 255)) << bottomUp;
    }
}

TEST(Display, CaptionSitsInTheBottomBand)
{
    TestDisplay d;
    d.Show(Frame(320, 240, 0, 0, 0));
    QFont font;
    font.setPixelSize(16);
    d.SetCaption("Gate camera 3", &font, RGBColor(255, 255, 0));
    const QImage img = d.Paint(400, 300, TRUE);
    QRect box;
    // The frame is black, so whatever is not black belongs to the caption. The box means nothing
    // unless something was drawn, hence the assert.
    ASSERT_GT(CountNot(img, kBlack, &box), 20);
    EXPECT_GE(box.top(), 300 - 20);
    EXPECT_GE(box.bottom(), 300 - 8); // on the bottom edge, less the descent
    EXPECT_NEAR(box.center().x(), 200, 4);
    bool yellow = false;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            yellow |= img.pixel(x, y) == qRgb(255, 255, 0);
    EXPECT_TRUE(yellow);
}

TEST(Display, CaptionKeepsWholeCharacters)
{
    TestDisplay d;
    // The caption holds at most 259 bytes: 129 two-byte characters fill 258, and one more would
    // need 260.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "\xC3\xA9"; // two bytes each
    d.SetCaption(text.c_str(), nullptr, 0);
    EXPECT_EQ(std::strlen(d.GetCaptionText()), 258u); // 259 would split one
    d.SetCaption(std::string(300, 'a').c_str(), nullptr, 0);
    EXPECT_EQ(std::strlen(d.GetCaptionText()), 259u);
    d.SetCaption(nullptr, nullptr, 0);
    EXPECT_STREQ(d.GetCaptionText(), "");
}

// The application lives on main's stack and goes before the exit handlers run.
int main(int argc, char** argv)
{
    // Drawing text needs the application object, so it exists before the tests run. It also takes
    // Qt's own options out of argv before the test library reads the rest.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
