// A child window showing opaque items as equal tiles in a grid, scrolled vertically one
// item at a time and painted through a memory DC. Derived lists draw the items.
#pragma once

#include "core/gui/KxMemoryDC.h"

#include <QWidget>

#include <vector>

class QScrollBar;

// Scroll request codes, as the list's scroll handler takes them.
enum : int
{
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

class CKxListWnd : public QWidget
{
public:
    // The grid for a client area: pure arithmetic, kept apart for the tables of tests.
    struct Layout
    {
        int columns = 1;
        int rows = 1;
        int page = 1;
        int gapX = 0;
        int gapY = 0;
        int width = 0; // the width the tiles are spread over (without a shown scroll bar)
        bool scrollBar = false;
        int scrollMax = 0;
    };
    static Layout ComputeLayout(int clientWidth, int clientHeight, int scrollBarWidth, int cx, int cy, int count);
    // The tile of the d-th visible place.
    static RECT TileRect(const Layout& layout, int cx, int cy, int d);
    // The visible place under (x, y), or -1 in a gap or outside the grid.
    static int HitPlace(const Layout& layout, int cx, int cy, int x, int y);
    // The scroll position after a request (clamped to min..max).
    static int ScrollTo(int code, int position, int thumb, int minimum, int maximum, int page);

    CKxListWnd();
    ~CKxListWnd() override;

    virtual BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    // Hooks for the derived list; empty here. dc is the memory DC's painter.
    virtual void OnItemMove(void* item, const RECT* tile, BOOL visible, BOOL selected);
    virtual void OnItemAdd(void* item);
    virtual void OnItemRemove(void* item);
    virtual void OnItemDraw(QPainter* dc, const RECT* tile, void* item, BOOL selected);
    // Removes every item through OnItemRemove and closes the window. Call it before
    // deleting a derived list: a base destructor cannot reach the derived hooks.
    virtual BOOL DestroyWindow();

    BOOL SetItemSize(int cx, int cy);
    // TRUE when the item was added; it is laid out as soon as a tile size is set.
    BOOL AddItem(void* item);
    BOOL RemoveItem(void* item);
    // Each item's first occurrence, in one pass over the list; the number removed.
    int RemoveItems(const std::vector<void*>& items);
    void RemoveAllItems();
    // Between these, adds and removes are laid out once, at the end, not one by one: a
    // pass that lists thousands of items stays linear.
    void BeginChanges();
    void EndChanges();
    BOOL GetItemRect(int index, RECT* tile) const;
    void UpdateItems();
    void* HitTest(const POINT* point) const;
    void* HitTest(const QPoint& point) const;
    // The scroll handler: one of the SB_ codes, with the thumb position for the thumb codes.
    void OnVScroll(int code, int position);

    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    void* GetItem(int index) const;
    const Layout& GetLayout() const { return m_layout; }
    int GetFirstVisible() const { return m_nFirstVisible; }
    int GetEndVisible() const { return m_nEndVisible; }
    int GetScrollPos() const { return m_nScrollPos; }
    int GetScrollMax() const { return m_layout.scrollMax; }
    QScrollBar* GetScrollBar() const { return m_pScrollBar; }
    CKxMemoryDC& GetMemoryDC() { return m_dc; }
    BOOL IsCreated() const { return m_bCreated; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    int m_nTileWidth = 0;
    int m_nTileHeight = 0;
    Layout m_layout; // columns, rows, gaps and the scroll range of the last layout
    int m_nFirstVisible = 0;
    int m_nEndVisible = 0;
    int m_nScrollPos = 0;
    int m_nSelected = -1;
    std::vector<void*> m_items; // never owned
    CKxMemoryDC m_dc;

private:
    int ScrollBarWidth() const;
    void PlaceScrollBar();

    // After an add or a remove: the new layout, now or at the end of the changes.
    void Relayout();

    QScrollBar* m_pScrollBar = nullptr;
    BOOL m_bCreated = FALSE;
    bool m_bSettingScroll = false;
    int m_nChanging = 0;
    bool m_bChanged = false;
};
