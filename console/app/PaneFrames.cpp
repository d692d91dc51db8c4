/*
 * Resizes panes by their borders through an event filter installed on each attached pane. A left
 * press on a border stores the gripped edges, the mouse position and the pane's rectangle; each
 * move then works out the new rectangle from that stored start, and the release ends the drag. One
 * drag is held for all panes together, and while the mode is off every event passes through.
 */
#include "console/app/PaneFrames.h"

#include "core/base/KxLogger.h"

#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

KX_BUILD_STAMP();

void CPaneFrames::Attach(QWidget* pane)
{
    if (!pane)
        return;
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over the border.
    pane->setMouseTracking(true);
    pane->installEventFilter(this);
}

void CPaneFrames::SetOn(bool on)
{
    m_on = on;
    // A drag under way is dropped, so it does not resume when the mode comes back.
    m_pDragged = nullptr;
}

// With w = 100, x from 0 to 5 grips the left edge and from 94 up the right. Opposite edges are
// never gripped together: in a very narrow pane left wins over right, and top over bottom.
int CPaneFrames::EdgesAt(const QPoint& p, int w, int h)
{
    int edges = 0;
    if (p.x() < kGrip)
        edges |= EDGE_LEFT;
    else if (p.x() >= w - kGrip)
        edges |= EDGE_RIGHT;
    if (p.y() < kGrip)
        edges |= EDGE_TOP;
    else if (p.y() >= h - kGrip)
        edges |= EDGE_BOTTOM;
    return edges;
}

QRect CPaneFrames::Drag(const QRect& start, int edges, const QPoint& delta, const QSize& min)
{
    int left = start.left(), top = start.top();
    // Exclusive ends, since QRect::right() is one less than left plus width.
    int right = start.left() + start.width(), bottom = start.top() + start.height();
    const int minW = std::max(1, min.width()), minH = std::max(1, min.height());
    // The opposite edge stays put. Left 10, width 100, minimum 40 and a move of 80 give min(90,
    // 70) = 70, so the width stops at 40.
    if (edges & EDGE_LEFT)
        left = std::min(left + delta.x(), right - minW);
    if (edges & EDGE_RIGHT)
        right = std::max(right + delta.x(), left + minW);
    if (edges & EDGE_TOP)
        top = std::min(top + delta.y(), bottom - minH);
    if (edges & EDGE_BOTTOM)
        bottom = std::max(bottom + delta.y(), top + minH);
    return QRect(left, top, right - left, bottom - top);
}

bool CPaneFrames::eventFilter(QObject* watched, QEvent* event)
{
    auto* pane = qobject_cast<QWidget*>(watched);
    if (!pane || !m_on)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (m_pDragged == pane) {
            // Global positions, because the pane's own coordinates shift when its left or top edge
            // moves.
            const QPoint delta = (me->globalPosition().toPoint() - m_startMouse);
            pane->setGeometry(Drag(m_startRect, m_edges, delta, pane->minimumSize()));
            return true;
        }
        const int e = EdgesAt(me->position().toPoint(), pane->width(), pane->height());
        // Indexed by the sum of the edge bits: left and top make 3, right and bottom 12, and both
        // take the same diagonal. Sums that EdgesAt cannot return hold the arrow.
        static const Qt::CursorShape shapes[16] = {
            Qt::ArrowCursor,   Qt::SizeHorCursor, Qt::SizeVerCursor,   Qt::SizeFDiagCursor,
            Qt::SizeHorCursor, Qt::ArrowCursor,   Qt::SizeBDiagCursor, Qt::ArrowCursor,
            Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::ArrowCursor,   Qt::ArrowCursor,
            Qt::SizeFDiagCursor, Qt::ArrowCursor, Qt::ArrowCursor,     Qt::ArrowCursor,
        };
        if (e)
            pane->setCursor(shapes[e]);
        else
            pane->unsetCursor();
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        const int e = EdgesAt(me->position().toPoint(), pane->width(), pane->height());
        if (me->button() != Qt::LeftButton || !e)
            return false;
        m_pDragged = pane;
        m_edges = e;
        m_startMouse = me->globalPosition().toPoint();
        m_startRect = pane->geometry();
        pane->raise();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_pDragged == pane) {
            m_pDragged = nullptr;
            return true;
        }
        return false;
    default:
        return false;
    }
}
