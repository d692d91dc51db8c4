// The event list as the operator sees it, offscreen: rows kept, colours, marks and
// texts, and the font from the option record.
#include "console/ui/EventWnd.h"
#include "console/ui/LogFont.h"
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "tests/kit/SystemTimes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

#include <climits>
#include <cstring>
#include <string>

KX_BUILD_STAMP();

namespace {

// Builds an event with a fixed time, so that the row texts expected below can be written out
// literally.
EVENT Make(const std::string& text, COLORREF color = 0x000000, DWORD mark = 0)
{
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_SENSOR_ALARM;
    ev.time = plat::SystemTimeToFileTime(kit::At(2026, 12, 9, 7, 5, 3));
    ev.color = color;
    ev.mark = mark;
    SetEventText(ev, text);
    return ev;
}

class EventWndTest : public testing::Test
{
protected:
    // The settings go in before UpdateFont, which makes the font from them. The 700 by 100 size is
    // what the row counts and pixel bands in the tests build on.
    EventWndTest()
    {
        wnd.SetSettings(&settings);
        wnd.UpdateFont();
        wnd.resize(700, 100);
        wnd.show();
    }

    // Converting to RGB32 gives one known pixel layout, whatever format the grab returns.
    QImage Shot()
    {
        QImage img = wnd.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return img;
    }
    // Pixels of exactly that colour inside the rectangle.
    static int Count(const QImage& img, const QRect& r, QRgb rgb)
    {
        // The loops stop at the image's edge, but Ink subtracts this count from the full area of
        // the rectangle. A rectangle reaching outside the image would thus report ink that is not
        // there, so callers keep theirs inside.
        int n = 0;
        for (int y = r.top(); y <= r.bottom() && y < img.height(); ++y)
            for (int x = r.left(); x <= r.right() && x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                    ++n;
        return n;
    }
    // Pixels other than the fill.
    static int Ink(const QImage& img, const QRect& r) { return r.width() * r.height() - Count(img, r, CEventWnd::kFill); }

    // Declared before the window, which keeps a pointer to it: members are destroyed in reverse
    // order, so the record outlives the window.
    SETTINGS_DATA settings; // event-list font -16
    CEventWnd wnd;
};

// A 16 pixel font gives rows of 18, and 100 / 18 rounds down to 5. The sixth event goes in at row
// 0 and event 1 drops off, leaving event 2 in row 4.
TEST_F(EventWndTest, HundredPixelsOfFont16KeepFiveRowsAndTheSixthPushesTheOldestOut)
{
    EXPECT_EQ(18, wnd.GetRowHeight());
    EXPECT_EQ(5, wnd.RowsThatFit());
    for (int i = 1; i <= 5; ++i) {
        EVENT ev = Make("event " + std::to_string(i));
        wnd.AddEvent(&ev);
    }
    EXPECT_EQ(5, wnd.GetRowCount());
    EVENT sixth = Make("event 6");
    wnd.AddEvent(&sixth);
    ASSERT_EQ(5, wnd.GetRowCount());
    EXPECT_EQ("event 6", GetEventText(wnd.GetRow(0)));
    EXPECT_EQ("event 2", GetEventText(wnd.GetRow(4)));

    const QImage img = Shot();
    img.save("event_list.png");
    for (int row = 0; row < 5; ++row) // every row shows text in its own band
        EXPECT_GT(Ink(img, QRect(1, row * 18 + 1, 200, 18)), 0) << row;
    EXPECT_EQ(0, Ink(img, QRect(0, 91, 700, 9))); // below the fifth row: only the fill
    // The texts are short, so the right part of the pane has to stay bare fill.
    EXPECT_EQ(0, Ink(img, QRect(400, 0, 300, 100)));
}

TEST_F(EventWndTest, ColoursAreHalvedAndMarkedRecordsGetAStar)
{
    struct Case
    {
        COLORREF stored;
        QRgb drawn; // 0xRRGGBB
    };
    // A COLORREF has red in its low byte while QRgb has it in the high one, so 0x0000FF is red and
    // becomes 0x7F0000. Halving rounds down: in 0x808181 both 0x81 and 0x80 give 0x40. The last
    // case shows that the top byte does not leak into the colour and that a red of 1 becomes 0.
    const Case cases[] = {{0x0000FF, 0x7F0000}, {0x00FF00, 0x007F00}, {0xFF0000, 0x00007F},
                          {0xFFFFFF, 0x7F7F7F}, {0x808181, 0x404040}, {0xFF000001, 0x000000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.drawn, CEventWnd::RowColor(c.stored).rgb() & 0xFFFFFF) << std::hex << c.stored;

    EVENT red = Make("INTRUSION", 0x0000FF, 1);
    wnd.AddEvent(&red);
    EXPECT_EQ(QStringLiteral("*12/09/2026 07:05:03 INTRUSION"), CEventWnd::RowText(wnd.GetRow(0)));
    EVENT plain = Make("calm");
    EXPECT_EQ(QStringLiteral(" 12/09/2026 07:05:03 calm"), CEventWnd::RowText(plain));

    const QImage img = Shot();
    img.save("event_list_red.png");
    const QRect row0(0, 1, 700, 18);
    // Smoothed glyph edges blend with the fill, so only fully covered pixels have the exact
    // colour; hence a count above a small threshold.
    EXPECT_GT(Count(img, row0, 0x7F0000), 10); // solid strokes in the halved colour
    // The fill has red 0xAF and the text 0x7F, so blends of the two cannot exceed 0xAF. A brighter
    // red would mean the undarkened colour was used.
    for (int y = row0.top(); y <= row0.bottom(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_LE(qRed(img.pixel(x, y)), 0xAF) << x << "," << y; // never the full red
}

TEST_F(EventWndTest, SixtyFourCharacterTextIsShownWhole)
{
    const std::string text = std::string(63, 'x') + "W";
    EVENT ev = Make(text);
    ASSERT_EQ(64u, GetEventText(ev).size());
    // All bits set here would show up as extra characters if the text were read past its 64th.
    ev.mark = 0xFFFFFFFF; // the field after the text
    wnd.resize(1000, 100);
    wnd.AddEvent(&ev);
    const QString row = CEventWnd::RowText(wnd.GetRow(0));
    EXPECT_TRUE(row.endsWith(QString::fromStdString(" " + text))) << row.toStdString();
    // The mark, 19 characters of date and time, a blank and the 64 of the text make 85.
    EXPECT_EQ(1 + 19 + 1 + 64, row.size());

    // The last character is drawn where its advance puts it.
    const QFontMetrics fm(wnd.GetListFont());
    // Text starts one pixel from the left, so the advance widths are offset by 1.
    const int end = 1 + fm.horizontalAdvance(row);
    const int lastStart = 1 + fm.horizontalAdvance(row.left(row.size() - 1));
    ASSERT_LT(end, wnd.width());
    const QImage img = Shot();
    EXPECT_GT(Ink(img, QRect(lastStart, 1, end - lastStart, 18)), 0);
    // Two pixels of slack are left for a glyph edge that reaches past its advance.
    EXPECT_EQ(0, Ink(img, QRect(end + 2, 0, wnd.width() - end - 2, 100)));
}

// Shrinking the pane does not trim rows, and an add drops at most one. With five rows kept and
// room for two, each new event pushes out one old one, so the count stays at 5 instead of falling
// to 2.
TEST_F(EventWndTest, SurplusRowsStayAfterAShrinkAndLeaveOneAtATime)
{
    for (int i = 1; i <= 5; ++i) {
        EVENT ev = Make("event " + std::to_string(i));
        wnd.AddEvent(&ev);
    }
    wnd.resize(700, 40); // room for 2
    QApplication::processEvents();
    EXPECT_EQ(2, wnd.RowsThatFit());
    EXPECT_EQ(5, wnd.GetRowCount());
    for (int i = 6; i <= 8; ++i) {
        EVENT ev = Make("event " + std::to_string(i));
        wnd.AddEvent(&ev);
        EXPECT_EQ(5, wnd.GetRowCount());
        // After event 6 the oldest row is event 2, after event 8 it is event 4.
        EXPECT_EQ("event " + std::to_string(i - 4), GetEventText(wnd.GetRow(4)));
    }
    // 200 / 18 gives room for 11, so the next event adds a row and drops none.
    wnd.resize(700, 200);
    EVENT ev = Make("event 9");
    wnd.AddEvent(&ev);
    EXPECT_EQ(6, wnd.GetRowCount());
}

TEST_F(EventWndTest, FontComesFromTheSecondFontOfTheRecordAndCorruptHeightsAreHeld)
{
    struct Case
    {
        LONG height;
        int rowHeight;
        int warnings;
    };
    // The row is the held pixel height plus 2: -30 gives 32, 0 takes the default 16 and gives 18,
    // and heights beyond 256 give 258. A warning is expected just for those held back, with -257
    // as the first one past the limit.
    const Case cases[] = {{-30, 32, 0}, {12, 14, 0}, {0, 18, 0}, {INT_MIN, 258, 1}, {INT_MAX, 258, 1}, {-257, 258, 1}};
    CKxLogCapture log{8};
    for (const Case& c : cases) {
        // Cleared per case, so the count covers one UpdateFont call.
        log.Clear();
        settings.fontEvents.lfHeight = c.height;
        settings.fontVideo.lfHeight = -50; // never the list's
        wnd.UpdateFont();
        EXPECT_EQ(c.rowHeight, wnd.GetRowHeight()) << c.height;
        EXPECT_EQ(c.rowHeight - 2, wnd.GetListFont().pixelSize()) << c.height;
        EXPECT_EQ(c.warnings, log.Count("WARNING", "CEventWnd::UpdateFont")) << c.height;
    }
    settings.fontEvents.lfHeight = -16;
    // All 32 bytes are letters, so the family must come out 32 long, with nothing read beyond the
    // array.
    std::memset(settings.fontEvents.lfFaceName, 'A', sizeof settings.fontEvents.lfFaceName); // no terminator
    wnd.UpdateFont();
    EXPECT_EQ(32, wnd.GetListFont().family().size());
}

TEST_F(EventWndTest, TheRecordsCourierNewDrawsInDejaVuSansMonoOnEveryMachine)
{
    // Whatever the machine maps "Courier New" to, the list looks the same.
    EXPECT_STREQ(settings.fontEvents.lfFaceName, "Courier New");
    // QFont keeps the family that was asked for; QFontInfo tells which one is drawn.
    EXPECT_EQ(QFontInfo(wnd.GetListFont()).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(QFontInfo(wnd.GetListFont()).pixelSize(), 16);
}

TEST(LogFont, ConvertsBothWays)
{
    // The base is made bold and italic so that the way back can show both being overwritten by the
    // plain chosen font.
    LOGFONTA lf = DefaultLogFont();
    lf.lfWeight = 700;
    lf.lfItalic = 1;
    QFont f = LogFontToQFont(lf);
    EXPECT_EQ(QStringLiteral("Courier New"), f.family());
    EXPECT_EQ(16, f.pixelSize());
    EXPECT_EQ(QFont::Bold, f.weight());
    EXPECT_TRUE(f.italic());

    QFont chosen(QStringLiteral("DejaVu Sans Mono"));
    chosen.setPointSize(12); // 16 px at the offscreen screen's 96 dpi
    chosen.setUnderline(true);
    const LOGFONTA back = QFontToLogFont(chosen, lf);
    EXPECT_EQ(-16, back.lfHeight);
    EXPECT_EQ(0, back.lfWidth);
    EXPECT_EQ(400, back.lfWeight);
    EXPECT_EQ(0, back.lfItalic);
    EXPECT_EQ(1, back.lfUnderline);
    EXPECT_EQ(OEM_CHARSET, back.lfCharSet); // kept
    EXPECT_STREQ("DejaVu Sans Mono", back.lfFaceName);

    // 40 letters do not fit the face name, which keeps 31 and a terminator.
    QFont longName(QString(40, QLatin1Char('F')));
    longName.setPixelSize(20);
    const LOGFONTA cut = QFontToLogFont(longName, lf);
    EXPECT_EQ(31u, std::strlen(cut.lfFaceName));
    EXPECT_EQ(-20, cut.lfHeight);
}

} // namespace
