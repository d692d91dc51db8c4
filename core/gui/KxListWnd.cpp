/*
 * Shows item pointers as a grid of equal tiles and maps scrolling, points and painting to indexes
 * in m_items. Adding, removing and resizing lead to SetItemSize, which computes the grid, returns
 * to the top and reports each tile through OnItemMove. Painting and hit tests share the range from
 * m_nFirstVisible up to, but not including, m_nEndVisible. Create has to come first, since
 * SetItemSize refuses to work before it.
 */
#include "core/gui/KxListWnd.h"

#include "core/base/KxLogger.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <unordered_map>

KX_BUILD_STAMP();

namespace {

// What the picture holds before the first paint fills it with the button face.
constexpr COLORREF kBackground = RGBColor(175, 175, 175); // 0xAFAFAF

} // namespace

// Fits whole tiles and spreads the leftover space as gaps before, between and after them. Client
// 320 x 240, bar 16, tiles 100 x 70 and 12 items: 3 x 3 places are too few, so the width becomes
// 304, gapX (304 - 300) / 4 = 1, gapY (240 - 210) / 4 = 7 and scrollMax 12 - 9 = 3.
CKxListWnd::Layout CKxListWnd::ComputeLayout(int clientWidth, int clientHeight, int scrollBarWidth, int cx, int cy,
                                             int count)
{
    Layout l;
    if (cx <= 0 || cy <= 0)
        return l;
    int width = std::max(clientWidth, 0);
    const int height = std::max(clientHeight, 0);
    // At least one column, even for a tile wider than the window. The gap then turns negative and
    // centres it: width 50 and tile 100 give gapX -25, so the tile runs from -25 to 75.
    l.columns = std::max(width / cx, 1);
    l.rows = std::max(height / cy, 1);
    l.page = l.columns * l.rows;
    if (l.page < count)
    {
        // The bar takes its width from the tiles: lay the columns out again in what is left.
        width = std::max(width - scrollBarWidth, 0);
        l.scrollBar = true;
        l.columns = std::max(width / cx, 1);
        l.page = l.columns * l.rows;
    }
    l.width = width;
    l.gapX = (width - l.columns * cx) / (l.columns + 1);
    l.gapY = (height - l.rows * cy) / (l.rows + 1);
    const int end = std::min(count, l.page);
    l.scrollMax = std::max(count - end, 0);
    return l;
}

RECT CKxListWnd::TileRect(const Layout& l, int cx, int cy, int d)
{
    // Rounded down, so a place before the first visible one lies in the rows above it.
    const int columns = l.columns > 0 ? l.columns : 1;
    // With 3 columns, d = -1 gives row -1 and column 2, the last place of the row above; plain
    // division would give row 0 and column -1.
    const int r = d >= 0 ? d / columns : -((-d + columns - 1) / columns);
    const int c = d - r * columns;
    RECT t;
    t.left = c * cx + (c + 1) * l.gapX;
    t.top = (r + 1) * l.gapY + r * cy;
    // Equals left + cx, so the right edge is exclusive; the bottom works the same way.
    t.right = (c + 1) * (cx + l.gapX);
    t.bottom = (r + 1) * (cy + l.gapY);
    return t;
}

// The inverse of TileRect for visible places. With tiles 100 x 70 and gaps 1 and 7, the point
// (150, 90) has remainders 49 and 13, past both gaps, so column 1, row 1 of 3 columns is place 4.
int CKxListWnd::HitPlace(const Layout& l, int cx, int cy, int x, int y)
{
    const int stepX = l.gapX + cx;
    const int stepY = l.gapY + cy;
    // The steps are tested before they serve as divisors below.
    if (cx <= 0 || cy <= 0 || stepX <= 0 || stepY <= 0 || x < 0 || y < 0)
        return -1;
    if (x % stepX < l.gapX || y % stepY < l.gapY)
        return -1;
    const int c = x / stepX;
    const int r = y / stepY;
    // Right of the last column or below the last row is no tile, not the next row's.
    if (c >= l.columns || r >= l.rows)
        return -1;
    return c + r * l.columns;
}

int CKxListWnd::ScrollTo(int code, int position, int thumb, int minimum, int maximum, int page)
{
    int p = position;
    switch (code)
    {
    case SB_LINEUP:
        if (p > minimum)
            --p;
        break;
    case SB_LINEDOWN:
        if (p < maximum)
            ++p;
        break;
    case SB_PAGEUP: p = std::max(p - page, minimum); break;
    case SB_PAGEDOWN: p = std::min(p + page, maximum); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = thumb; break;
    case SB_TOP: p = minimum; break;
    case SB_BOTTOM: p = maximum; break;
    default: break;
    }
    // Also limits a thumb position from the caller. The inner max keeps the bounds in order, as
    // std::clamp requires, should maximum be below minimum.
    return std::clamp(p, minimum, std::max(minimum, maximum));
}

CKxListWnd::CKxListWnd()
{
    // Qt then does not clear the background first; paintEvent has to cover the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_pScrollBar = new QScrollBar(Qt::Vertical, this);
    m_pScrollBar->setSingleStep(1);
    m_pScrollBar->setRange(0, 0);
    m_pScrollBar->hide();
    // valueChanged also fires when the code moves the bar; the flag lets only outside changes
    // through to OnVScroll.
    QObject::connect(m_pScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_bSettingScroll)
            OnVScroll(SB_THUMBPOSITION, value);
    });
}

CKxListWnd::~CKxListWnd() = default;

BOOL CKxListWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    setParent(parent);
    setGeometry(x, y, cx, cy);
    setCursor(Qt::ArrowCursor);
    m_bCreated = TRUE;
    m_dc.Create(std::max(cx, 1), std::max(cy, 1), kBackground);
    CKxLogger::Log(4, KX_INFO, this, "CKxListWnd::Create", "Succeeded");
    return TRUE;
}

void CKxListWnd::OnItemMove(void*, const RECT*, BOOL, BOOL) {}
void CKxListWnd::OnItemAdd(void*) {}
void CKxListWnd::OnItemRemove(void*) {}
void CKxListWnd::OnItemDraw(QPainter*, const RECT*, void*, BOOL) {}

// Items go while the window still counts as created, so the layout that follows their removal can
// still run. Afterwards SetItemSize returns FALSE until Create is called again.
BOOL CKxListWnd::DestroyWindow()
{
    RemoveAllItems();
    hide();
    m_bCreated = FALSE;
    return TRUE;
}

int CKxListWnd::ScrollBarWidth() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void CKxListWnd::PlaceScrollBar()
{
    const int w = ScrollBarWidth();
    m_pScrollBar->setGeometry(width() - w, 0, w, height());
}

BOOL CKxListWnd::SetItemSize(int cx, int cy)
{
    if (cx <= 0 || cy <= 0 || !m_bCreated)
        return FALSE;
    m_nTileWidth = cx;
    m_nTileHeight = cy;
    const int count = GetItemCount();
    m_layout = ComputeLayout(width(), height(), ScrollBarWidth(), cx, cy, count);
    // Each new layout starts at the first item, also one caused by a single add, remove or resize.
    m_nFirstVisible = 0;
    m_nEndVisible = std::min(count, m_layout.page);
    m_nScrollPos = 0;
    // Setting range and value may emit valueChanged, which would scroll in the middle of this
    // update.
    m_bSettingScroll = true;
    m_pScrollBar->setRange(0, m_layout.scrollMax);
    m_pScrollBar->setPageStep(m_layout.page);
    m_pScrollBar->setValue(0);
    m_bSettingScroll = false;
    PlaceScrollBar();
    m_pScrollBar->setVisible(m_layout.scrollBar);
    UpdateItems();
    update();
    return TRUE;
}

BOOL CKxListWnd::AddItem(void* item)
{
    if (!item)
        return FALSE;
    try
    {
        m_items.push_back(item);
    }
    catch (...)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxListWnd::AddItem", "C++ Exception");
        return FALSE;
    }
    // The hook runs before the layout, so a derived list knows the item before OnItemMove is
    // called for it.
    OnItemAdd(item);
    Relayout();
    return TRUE;
}

BOOL CKxListWnd::RemoveItem(void* item)
{
    if (!item || m_items.empty())
        return FALSE;
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return FALSE;
    // Taken out before the hook, so the layout afterwards no longer passes this pointer on.
    m_items.erase(it);
    OnItemRemove(item);
    Relayout();
    return TRUE;
}

// Counts requests per pointer, so duplicates are matched one for one: from A B A C, the request A,
// C removes the first A and the C, leaves B A and returns 2.
int CKxListWnd::RemoveItems(const std::vector<void*>& items)
{
    std::unordered_map<void*, int> pending; // occurrences still to remove, by item
    for (void* item : items)
        if (item)
            ++pending[item];
    if (pending.empty())
        return 0;
    // Collected separately because remove_if leaves unspecified values behind the kept items.
    std::vector<void*> gone;
    auto kept = std::remove_if(m_items.begin(), m_items.end(), [&](void* item) {
        const auto it = pending.find(item);
        if (it == pending.end() || it->second == 0)
            return false;
        --it->second;
        gone.push_back(item);
        return true;
    });
    m_items.erase(kept, m_items.end());
    for (void* item : gone)
        OnItemRemove(item);
    if (!gone.empty())
        Relayout();
    return static_cast<int>(gone.size());
}

void CKxListWnd::Relayout()
{
    if (m_nChanging > 0)
        m_bChanged = true;
    else if (m_nTileWidth > 0)
        SetItemSize(m_nTileWidth, m_nTileHeight);
}

void CKxListWnd::BeginChanges()
{
    ++m_nChanging;
}

void CKxListWnd::EndChanges()
{
    // The calls nest, and only the outermost end lays out. Testing for 0 first makes an unmatched
    // call harmless to the count.
    if (m_nChanging == 0 || --m_nChanging > 0 || !m_bChanged)
        return;
    m_bChanged = false;
    Relayout();
}

void CKxListWnd::RemoveAllItems()
{
    // One pass and one layout, not one per item: a window of thousands is closed at once.
    RemoveItems(std::vector<void*>(m_items));
}

void* CKxListWnd::GetItem(int index) const
{
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

// Fills the rectangle for items scrolled out of view too; the result alone says whether the tile
// is visible.
BOOL CKxListWnd::GetItemRect(int index, RECT* tile) const
{
    if (tile)
        *tile = TileRect(m_layout, m_nTileWidth, m_nTileHeight, index - m_nFirstVisible);
    return index >= m_nFirstVisible && index < m_nEndVisible;
}

// Hidden items are reported as well, so a derived list learns which ones have left the view.
void CKxListWnd::UpdateItems()
{
    for (int i = 0; i < GetItemCount(); ++i)
    {
        RECT tile;
        BOOL visible = GetItemRect(i, &tile);
        OnItemMove(m_items[static_cast<size_t>(i)], &tile, visible, i == m_nSelected);
    }
}

void* CKxListWnd::HitTest(const POINT* point) const
{
    if (!point)
        return nullptr;
    return HitTest(QPoint(point->x, point->y));
}

void* CKxListWnd::HitTest(const QPoint& point) const
{
    if (point.x() >= m_layout.width)
        return nullptr; // over the scroll bar
    const int place = HitPlace(m_layout, m_nTileWidth, m_nTileHeight, point.x(), point.y());
    if (place < 0)
        return nullptr;
    const int index = place + m_nFirstVisible;
    // A grid that is not full has places without an item: with 2 items, place 5 gives NULL.
    return index < m_nEndVisible ? GetItem(index) : nullptr;
}

void CKxListWnd::OnVScroll(int code, int position)
{
    const int page = m_layout.page;
    const int p = ScrollTo(code, m_nScrollPos, position, 0, m_layout.scrollMax, page);
    if (p != m_nScrollPos)
    {
        m_nScrollPos = p;
        m_nFirstVisible = p;
        // Stays within the list, since scrollMax is the count less one page: 12 items and page 9
        // end at 3 + 9 = 12.
        m_nEndVisible = p + std::min(GetItemCount(), page);
        m_bSettingScroll = true;
        m_pScrollBar->setValue(p);
        m_bSettingScroll = false;
        UpdateItems();
        update();
    }
}

void CKxListWnd::paintEvent(QPaintEvent*)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxListWnd::OnPaint", "Started...");
    if (m_dc.GetWidth() != width() || m_dc.GetHeight() != height())
        m_dc.Create(std::max(width(), 1), std::max(height(), 1), kBackground);
    if (QPainter* dc = m_dc.GetPainter())
    {
        dc->fillRect(rect(), palette().color(QPalette::Button));
        // The count is tested too, because removals between BeginChanges and EndChanges leave
        // m_nEndVisible as it was.
        for (int i = m_nFirstVisible; i < m_nEndVisible && i < GetItemCount(); ++i)
        {
            RECT tile;
            GetItemRect(i, &tile);
            // The memory painter lives on between items and paints; without this a hook's pen,
            // clip or transform would carry over.
            dc->save();
            OnItemDraw(dc, &tile, m_items[static_cast<size_t>(i)], i == m_nSelected);
            dc->restore();
        }
        QPainter screen(this);
        m_dc.BitBlt(&screen, 0, 0, width(), height(), 0, 0);
    }
    CKxLogger::Log(12, KX_INFO, this, "CKxListWnd::OnPaint", "Done");
}

void CKxListWnd::resizeEvent(QResizeEvent* event)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxListWnd::OnSize", "Started...");
    QWidget::resizeEvent(event);
    m_dc.Create(std::max(width(), 1), std::max(height(), 1), kBackground);
    PlaceScrollBar();
    // Goes past Relayout, so a resize is laid out even while changes are being held back.
    if (m_nTileWidth > 0)
        SetItemSize(m_nTileWidth, m_nTileHeight);
    CKxLogger::Log(8, KX_INFO, this, "CKxListWnd::OnSize", "Done");
}

void CKxListWnd::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    // One item per wheel event, however large the delta; the position 0 is not used by the line
    // codes.
    if (dy != 0)
        OnVScroll(dy > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    event->accept();
}
