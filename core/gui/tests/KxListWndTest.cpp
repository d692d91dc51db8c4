/*
 * Tests the tile list from its arithmetic up to the screen. The static functions for layout, tile
 * rectangles, hits and scrolling are checked with plain numbers and no window. A recording
 * subclass then follows a real window through adding, scrolling, resizing, batched changes and
 * removal. The last tests cover CKxMemoryDC, the off-screen picture the list keeps, on its own.
 */
#include "core/gui/KxListWnd.h"

#include "core/gui/KxImageDIB.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <cstring>
#include <map>
#include <vector>

namespace {

// Widgets need an application object and there can be only one, so it is made on first use and
// shared. argc and argv are static because QApplication keeps referring to them.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "ovra_listwnd_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The list stores bare pointers to these, so a tile must stay at its address while it is listed.
struct Tile
{
    int id;
    QColor colour;
};

// Records what the list reports through its hooks. moves keeps the latest report for each pointer,
// so an item listed twice has one entry there.
class TestList : public CKxListWnd
{
public:
    void OnItemMove(void* item, const RECT* tile, BOOL visible, BOOL) override
    {
        moves[item] = {*tile, visible != FALSE};
    }
    void OnItemAdd(void* item) override { added.push_back(item); }
    void OnItemRemove(void* item) override { removed.push_back(item); }
    void OnItemDraw(QPainter* dc, const RECT* tile, void* item, BOOL) override
    {
        // A plain fill lets a screen pixel be matched to its item.
        dc->fillRect(ToQRect(*tile), static_cast<Tile*>(item)->colour);
        ++draws;
    }
    struct Move
    {
        RECT tile;
        bool visible;
    };
    std::map<void*, Move> moves;
    std::vector<void*> added, removed;
    int draws = 0;
};

} // namespace

TEST(ListLayout, GridTable)
{
    struct Case
    {
        const char* what;
        int w, h, sb, cx, cy, count;
        int columns, rows, page, gapX, gapY, scrollMax;
        bool bar;
    };
    // Worked through for the first case: 3 columns and 2 rows hold 6 of 10 items, so a bar is
    // needed and leaves 484 pixels. Three tiles of 160 leave 4, shared by 4 gaps, so gapX is 1;
    // gapY is 60 / 3 = 20 and scrollMax 10 - 6 = 4. One column and one row are the least, so a
    // tile larger than the window gets a negative gap and is centred: (100 - 160) / 2 = -30.
    const Case cases[] = {
        {"the pinned list", 500, 300, 16, 160, 120, 10, 3, 2, 6, 1, 20, 4, true},
        {"all items fit", 500, 300, 16, 160, 120, 6, 3, 2, 6, 5, 20, 0, false},
        {"narrower than a tile", 100, 300, 16, 160, 120, 1, 1, 2, 2, -30, 20, 0, false},
        {"lower than a tile", 500, 50, 16, 160, 120, 2, 3, 1, 3, 5, -35, 0, false},
        // The bar takes a column: laid out again in what is left, the gaps stay positive.
        {"bar narrows the columns", 490, 300, 16, 160, 120, 10, 2, 2, 4, 51, 20, 6, true},
        {"no tile size", 500, 300, 16, 0, 120, 10, 1, 1, 1, 0, 0, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto l = CKxListWnd::ComputeLayout(c.w, c.h, c.sb, c.cx, c.cy, c.count);
        EXPECT_EQ(c.columns, l.columns);
        EXPECT_EQ(c.rows, l.rows);
        EXPECT_EQ(c.page, l.page);
        EXPECT_EQ(c.gapX, l.gapX);
        EXPECT_EQ(c.gapY, l.gapY);
        EXPECT_EQ(c.scrollMax, l.scrollMax);
        EXPECT_EQ(c.bar, l.scrollBar);
    }
}

TEST(ListLayout, TilesAndHitTests)
{
    auto l = CKxListWnd::ComputeLayout(509, 300, 16, 100, 120, 7); // 5 columns, gap 1, 3 px left over
    ASSERT_EQ(5, l.columns);
    ASSERT_EQ(1, l.gapX);
    RECT t = CKxListWnd::TileRect(l, 100, 120, 6); // second row, second column
    // Column 1 starts after two gaps and one tile: 2 * 1 + 100.
    EXPECT_EQ(102, t.left);
    EXPECT_EQ(2 * l.gapY + 120, t.top);
    EXPECT_EQ(202, t.right);
    EXPECT_EQ(2 * (120 + l.gapY), t.bottom);
    // Places before the first visible one lie in the rows above it, not on its tile.
    t = CKxListWnd::TileRect(l, 100, 120, -1); // last column of the row above
    // Place -1 is row -1, column 4, so row and column must be rounded down. Plain integer division
    // gives -1 / 5 = 0 and would put the tile in the first visible row.
    EXPECT_EQ(4 * 100 + 5 * l.gapX, t.left);
    EXPECT_EQ(-120, t.top);
    EXPECT_EQ(0, t.bottom);
    t = CKxListWnd::TileRect(l, 100, 120, -6); // last column, two rows up
    EXPECT_EQ(4 * 100 + 5 * l.gapX, t.left);
    EXPECT_EQ(-(120 + l.gapY), t.bottom);
    struct Case
    {
        const char* what;
        int x, y, place;
    };
    // Right and bottom edges do not belong to a tile: the first one covers x 1 to 100, so 101 is
    // already gap, and the last column ends with 504. -1 means that no tile was hit.
    const Case cases[] = {
        {"left gap", 0, 50, -1},
        {"first tile", 1, l.gapY, 0},
        {"gap between tiles", 101, 50, -1},
        {"last column", 504, 50, 4},
        {"right of the last column", 507, 50, -1},
        {"top gap", 50, l.gapY - 1, -1},
        {"second row", 50, l.gapY * 2 + 120, 5},
        {"below the last row", 50, 3 * (120 + l.gapY) + 1, -1},
        {"negative", -5, 50, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.place, CKxListWnd::HitPlace(l, 100, 120, c.x, c.y));
    }
}

TEST(ListLayout, ScrollTable)
{
    struct Case
    {
        int code, position, thumb, result;
    };
    // The range is 0 to 4 with a page of 6. A page down from 0 aims at 6 and stops at 4, a page up
    // from 4 aims at -2 and stops at 0. The thumb value counts only for the two thumb codes and is
    // held to the same range.
    const Case cases[] = {
        {SB_LINEDOWN, 4, 0, 4}, {SB_LINEDOWN, 3, 0, 4},  {SB_LINEUP, 0, 0, 0},         {SB_LINEUP, 2, 0, 1},
        {SB_PAGEDOWN, 0, 0, 4}, {SB_PAGEUP, 4, 0, 0},    {SB_THUMBPOSITION, 0, 3, 3}, {SB_THUMBTRACK, 0, 99, 4},
        {SB_THUMBTRACK, 2, -7, 0}, {SB_TOP, 3, 0, 0},    {SB_BOTTOM, 1, 0, 4},        {SB_ENDSCROLL, 2, 0, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, CKxListWnd::ScrollTo(c.code, c.position, c.thumb, 0, 4, 6)) << c.code << " " << c.position;
}

TEST(ListWindow, PinnedListOnScreen)
{
    App();
    TestList list;
    EXPECT_FALSE(list.SetItemSize(160, 120)); // no window yet
    std::vector<Tile> tiles;
    // The vector is filled completely before an address is taken, as growing it later would move
    // the tiles.
    for (int i = 0; i < 10; ++i)
        tiles.push_back({i, QColor::fromHsv(i * 36, 255, 200)});
    EXPECT_TRUE(list.AddItem(&tiles[0])); // added, although not yet laid out
    ASSERT_TRUE(list.Create(nullptr, 0, 0, 500, 300));
    list.show();
    ASSERT_TRUE(list.SetItemSize(160, 120));
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(list.AddItem(&tiles[i]));
    EXPECT_FALSE(list.AddItem(nullptr));
    // The item added before the window existed is counted, the refused null is not.
    EXPECT_EQ(10u, list.added.size());

    const auto& l = list.GetLayout();
    EXPECT_EQ(3, l.columns);
    EXPECT_EQ(2, l.rows);
    EXPECT_EQ(6, l.page);
    EXPECT_EQ(0, list.GetScrollBar()->minimum());
    EXPECT_EQ(4, list.GetScrollBar()->maximum());
    EXPECT_EQ(4, list.GetScrollMax());
    EXPECT_TRUE(list.GetScrollBar()->isVisible());

    // The left gap is one pixel wide, so x = 0 is just outside the first tile.
    POINT gap{0, 60};
    EXPECT_EQ(nullptr, list.HitTest(&gap));
    EXPECT_EQ(nullptr, list.HitTest(static_cast<const POINT*>(nullptr)));
    RECT t4;
    ASSERT_TRUE(list.GetItemRect(4, &t4));
    // Item 4 is in the second row and column, from 162 to 322 and from 160 to 280, which puts its
    // centre at 242, 220.
    POINT in4{(t4.left + t4.right) / 2, (t4.top + t4.bottom) / 2};
    EXPECT_EQ(&tiles[4], list.HitTest(&in4));
    EXPECT_TRUE(list.moves[&tiles[5]].visible);
    EXPECT_FALSE(list.moves[&tiles[6]].visible);

    QImage shot = list.grab().toImage();
    shot.save("list.png");
    EXPECT_EQ(QSize(500, 300), shot.size());
    // The alpha bits are forced on because QColor::rgb gives an opaque value, while a grabbed
    // picture may not carry alpha.
    EXPECT_EQ(tiles[4].colour.rgb(), shot.pixel(in4.x, in4.y) | 0xFF000000u);
    EXPECT_EQ(list.palette().color(QPalette::Button).rgb(), shot.pixel(gap.x, gap.y) | 0xFF000000u);
    // Only a lower limit, since the window may be painted more than once.
    EXPECT_GE(list.draws, 6);

    list.OnVScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(1, list.GetFirstVisible());
    // The end is exclusive: items 1 to 6 are visible.
    EXPECT_EQ(7, list.GetEndVisible());
    // An item scrolled out of view has no rectangle.
    EXPECT_FALSE(list.GetItemRect(0, nullptr));
    EXPECT_TRUE(list.moves[&tiles[6]].visible);
    EXPECT_EQ(&tiles[5], list.HitTest(&in4)); // the grid flows by single items
    list.OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(4, list.GetScrollPos());
    // Already at the end, so another step must change nothing.
    list.OnVScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(4, list.GetScrollPos());
    EXPECT_EQ(4, list.GetScrollBar()->value());
    list.GetScrollBar()->setValue(2); // the operator drags the thumb
    EXPECT_EQ(2, list.GetFirstVisible());

    list.DestroyWindow();
    // Closing the window reports every item as removed. The tiles belong to the test, so the list
    // must not delete them.
    EXPECT_EQ(10u, list.removed.size());
    EXPECT_EQ(0, list.GetItemCount());
}

TEST(ListWindow, RemoveTakesTheFirstOccurrenceAndResizeRelayouts)
{
    App();
    TestList list;
    ASSERT_TRUE(list.Create(nullptr, 0, 0, 500, 300));
    list.show();
    ASSERT_TRUE(list.SetItemSize(160, 120));
    Tile a{1, Qt::red}, b{2, Qt::blue};
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&a);
    // From a, b, a the first a goes, leaving b, a.
    EXPECT_TRUE(list.RemoveItem(&a));
    ASSERT_EQ(2, list.GetItemCount());
    EXPECT_EQ(&b, list.GetItem(0));
    EXPECT_EQ(&a, list.GetItem(1));
    Tile c{3, Qt::green};
    EXPECT_FALSE(list.RemoveItem(&c));
    EXPECT_FALSE(list.RemoveItem(nullptr));

    list.resize(100, 300); // narrower than a tile: one column
    EXPECT_EQ(1, list.GetLayout().columns);
    EXPECT_EQ(100, list.GetMemoryDC().GetWidth());
    // The resize has rebuilt the off-screen picture at the new width, filled with its grey ground.
    EXPECT_EQ(qRgb(0xAF, 0xAF, 0xAF), list.GetMemoryDC().GetBitmap().pixel(50, 150)); // not yet painted
    list.RemoveAllItems();
    EXPECT_EQ(3u, list.removed.size());

    // Many at once: each named occurrence, first ones first, in list order.
    Tile d{4, Qt::black};
    for (Tile* t : {&a, &b, &a, &c, &a})
        list.AddItem(t);
    list.removed.clear();
    // a is named twice and c once, which makes three. d is not listed and null is passed over,
    // neither being an error. The third a stays because it was not named a third time.
    EXPECT_EQ(3, list.RemoveItems({&c, &a, &d, nullptr, &a}));
    ASSERT_EQ(2, list.GetItemCount());
    EXPECT_EQ(&b, list.GetItem(0));
    EXPECT_EQ(&a, list.GetItem(1));
    EXPECT_EQ((std::vector<void*>{&a, &a, &c}), list.removed);
    EXPECT_EQ(0, list.RemoveItems({}));
    // The tiles declared after the list are destroyed before it, so their pointers are taken out
    // first.
    list.RemoveAllItems();
}

TEST(ListWindow, ChangesAreLaidOutOnceAtTheirEnd)
{
    App();
    TestList one, batch;
    std::vector<Tile> tiles;
    for (int i = 0; i < 9; ++i)
        tiles.push_back({i, QColor::fromHsv(i * 40, 255, 200)});
    // Both lists start alike; one is then changed step by step, the other inside a batch, and they
    // must end up the same.
    for (TestList* list : {&one, &batch}) {
        ASSERT_TRUE(list->Create(nullptr, 0, 0, 500, 300));
        list->show();
        ASSERT_TRUE(list->SetItemSize(160, 120));
        list->AddItem(&tiles[8]);
        list->OnVScroll(SB_LINEDOWN, 0);
    }
    for (int i = 0; i < 8; ++i)
        one.AddItem(&tiles[static_cast<size_t>(i)]);
    one.RemoveItem(&tiles[8]);

    // Emptied so that a layout made too early would show as a new entry.
    batch.moves.clear();
    batch.BeginChanges();
    batch.BeginChanges(); // nested: only the outer end lays out
    for (int i = 0; i < 8; ++i)
        batch.AddItem(&tiles[static_cast<size_t>(i)]);
    batch.EndChanges();
    batch.RemoveItem(&tiles[8]);
    // The inner EndChanges and the removal after it must not have laid anything out, as the outer
    // batch is still open.
    EXPECT_TRUE(batch.moves.empty());
    EXPECT_EQ(batch.added.size(), 9u); // the hooks still come at once
    EXPECT_EQ(batch.removed.size(), 1u);
    batch.EndChanges();
    batch.EndChanges(); // one end too many changes nothing

    EXPECT_EQ(batch.GetItemCount(), 8);
    EXPECT_EQ(batch.GetScrollMax(), one.GetScrollMax());
    EXPECT_EQ(batch.GetScrollPos(), one.GetScrollPos());
    EXPECT_EQ(batch.GetFirstVisible(), one.GetFirstVisible());
    EXPECT_EQ(batch.GetEndVisible(), one.GetEndVisible());
    for (int i = 0; i < 8; ++i) {
        Tile* t = &tiles[static_cast<size_t>(i)];
        EXPECT_EQ(batch.moves[t].visible, one.moves[t].visible) << i;
        EXPECT_EQ(ToQRect(batch.moves[t].tile), ToQRect(one.moves[t].tile)) << i;
    }
    EXPECT_EQ(batch.grab().toImage(), one.grab().toImage());
    // DestroyWindow empties the lists while the tiles still exist; being declared later, these are
    // destroyed first.
    one.DestroyWindow();
    batch.DestroyWindow();
}

TEST(MemoryDC, CreateFillsAndRebuildsOnlyOnAnotherSize)
{
    App();
    CKxMemoryDC dc;
    EXPECT_FALSE(dc.IsValid());
    ASSERT_TRUE(dc.Create(20, 10, RGBColor(255, 0, 0)));
    ASSERT_TRUE(dc.IsValid());
    EXPECT_EQ(qRgb(255, 0, 0), dc.GetBitmap().pixel(19, 9));
    // constBits does not detach the image, so an equal address later proves the same pixel memory
    // is in use.
    const uchar* bits = dc.GetBitmap().constBits();
    dc.Create(20, 10, RGBColor(0, 0, 255)); // same size: filled again, not rebuilt
    EXPECT_EQ(bits, dc.GetBitmap().constBits());
    EXPECT_EQ(qRgb(0, 0, 255), dc.GetBitmap().pixel(0, 0));

    // A new picture of the current size is taken, not ignored.
    QImage pic(20, 10, QImage::Format_RGB32);
    pic.fill(qRgb(0, 255, 0));
    ASSERT_TRUE(dc.Create(pic, TRUE));
    EXPECT_EQ(qRgb(0, 255, 0), dc.GetBitmap().pixel(5, 5));
    dc.GetPainter()->fillRect(0, 0, 1, 1, Qt::black);
    EXPECT_EQ(qRgb(0, 255, 0), pic.pixel(0, 0)); // the caller's stays as it was

    QImage taller(20, 30, QImage::Format_RGB888);
    taller.fill(qRgb(9, 9, 9));
    ASSERT_TRUE(dc.Create(taller, FALSE));
    EXPECT_EQ(20, dc.GetWidth());
    EXPECT_EQ(30, dc.GetHeight());
    EXPECT_FALSE(dc.Create(QImage(), TRUE));

    CKxImageDIB dib;
    dc.GetPainter()->fillRect(0, 0, 1, 1, QColor(200, 100, 50));
    ASSERT_TRUE(dc.GetImage(dib));
    // The copy is 24-bit with a positive height, so its rows are stored bottom-up.
    EXPECT_EQ(24, +dib.m_pInfo->biBitCount);
    EXPECT_EQ(30, +dib.m_pInfo->biHeight);
    QImage back = dib.CreateBitmap(nullptr, nullptr);
    EXPECT_EQ(qRgb(200, 100, 50), back.pixel(0, 0));
    EXPECT_EQ(qRgb(9, 9, 9), back.pixel(19, 29));
    // Painting goes on after the copy.
    ASSERT_TRUE(dc.GetPainter()->isActive());
    dc.GetPainter()->fillRect(0, 0, 1, 1, Qt::white);
    EXPECT_EQ(qRgb(255, 255, 255), dc.GetBitmap().pixel(0, 0));

    dc.DeleteDC();
    EXPECT_FALSE(dc.IsValid());
    EXPECT_TRUE(dc.GetBitmap().isNull());
}

TEST(MemoryDC, HandingThePictureOverKeepsThePainterAsItWas)
{
    // A view draws, hands its picture over and draws on with the pen, brush, font and
    // offset it had set up, as a device context keeps them.
    App();
    CKxMemoryDC dc;
    ASSERT_TRUE(dc.Create(40, 20, RGBColor(0, 0, 0)));
    QPainter* p = dc.GetPainter();
    // Without an outline the rectangle covers exactly 5 x 5 pixels.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(10, 200, 30));
    p->translate(20, 0);
    p->drawRect(0, 0, 5, 5);
    CKxImageDIB dib;
    ASSERT_TRUE(dc.GetImage(dib));
    // The painter must be the same object, since callers go on using the pointer they hold.
    ASSERT_EQ(p, dc.GetPainter());
    p->drawRect(0, 10, 5, 5);
    // The offset of 20 puts both rectangles at x 20 to 24. Had the hand-over lost it, the second
    // one would have coloured 2, 12, which must stay black.
    EXPECT_EQ(qRgb(10, 200, 30), dc.GetBitmap().pixel(22, 2));
    EXPECT_EQ(qRgb(10, 200, 30), dc.GetBitmap().pixel(22, 12));
    EXPECT_EQ(qRgb(0, 0, 0), dc.GetBitmap().pixel(2, 12));
    EXPECT_EQ(qRgb(10, 200, 30), dib.CreateBitmap(nullptr, nullptr).pixel(22, 2));
}
