// The sizing frames of the panes in the Fly frame mode: an edge or a corner of a pane
// is dragged with the mouse; in the Fix mode the panes stand still.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

class CPaneFrames : public QObject
{
public:
    enum : int { EDGE_LEFT = 1, EDGE_TOP = 2, EDGE_RIGHT = 4, EDGE_BOTTOM = 8 };
    static constexpr int kGrip = 6; // pixels of the frame that take the mouse

    explicit CPaneFrames(QObject* parent = nullptr) : QObject(parent) {}
    void Attach(QWidget* pane);
    void SetOn(bool on);
    bool IsOn() const { return m_on; }

    // The edges of a w x h pane that a point within it grips.
    static int EdgesAt(const QPoint& p, int w, int h);
    // The pane's rectangle after its gripped edges moved by delta; an edge stops where
    // the pane would become smaller than min.
    static QRect Drag(const QRect& start, int edges, const QPoint& delta, const QSize& min);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_on = false;
    QWidget* m_pDragged = nullptr;
    int m_edges = 0;
    QPoint m_startMouse;
    QRect m_startRect;
};
