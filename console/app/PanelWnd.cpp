/*
 * Holds two framed panes for the main dialog. The panel keeps one hosted window centred at its own
 * size, placing it when it is attached and again on every resize. The toolbar walks the main menu
 * once, when created, and makes a button for each command found in its table; a click triggers the
 * menu's action, so the command's handling stays in one place.
 */
#include "console/app/PanelWnd.h"

#include "core/base/KxLogger.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolBar>

KX_BUILD_STAMP();

CPanelWnd::CPanelWnd()
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
}

BOOL CPanelWnd::Create(QWidget* parent, const RECT* rect)
{
    if (!parent || !rect)
        return FALSE;
    m_pHosted = nullptr;
    // Qt hides a widget when its parent changes, so the caller has to show the panel afterwards.
    setParent(parent);
    setGeometry(ToQRect(*rect));
    return TRUE;
}

BOOL CPanelWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    RECT r;
    r.left = x;
    r.top = y;
    r.right = x + cx;
    r.bottom = y + cy;
    return Create(parent, &r);
}

BOOL CPanelWnd::AttachCentered(QWidget* window)
{
    if (!window)
        return FALSE;
    window->setParent(this);
    m_pHosted = window;
    // The panel is never dragged smaller than what it hosts.
    const int frame = 2 * frameWidth();
    // The frame is added on both sides, so the contents rectangle still holds the whole window at
    // the minimum size.
    setMinimumSize(window->width() + frame, window->height() + frame);
    Arrange();
    window->show();
    return TRUE;
}

// Integer division rounds towards zero, so negative leftovers need their own branch: 100 less 103
// is -3 and gives -2, where plain division would give -1. A leftover of 5 gives 2.
POINT CPanelWnd::CenterOffset(int cw, int ch, int w, int h)
{
    auto half = [](int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
    POINT p;
    p.x = half(cw - w);
    p.y = half(ch - h);
    return p;
}

void CPanelWnd::Arrange()
{
    // The guarded pointer also turns null when the hosted window is deleted elsewhere.
    if (!m_pHosted)
        return;
    const QRect c = contentsRect();
    const POINT p = CenterOffset(c.width(), c.height(), m_pHosted->width(), m_pHosted->height());
    // The offset counts from the contents rectangle, while move counts from the panel's corner, so
    // the frame's share is added.
    m_pHosted->move(c.left() + p.x, c.top() + p.y);
}

void CPanelWnd::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Arrange();
}

const TOOLBAR_BUTTON CToolBarDlg::kButtons[3] = {{0, 32781}, {7, 32793}, {8, 32782}};

namespace {

// Our own button faces: a plain tile with the command's menu text.
QIcon ButtonFace(const QString& text)
{
    QPixmap pm(CToolBarDlg::kImageWidth, CToolBarDlg::kImageHeight);
    pm.fill(QColor(0xD4, 0xD0, 0xC8));
    QPainter p(&pm);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // One less each way, because drawRect puts its right and bottom lines at x + width and y +
    // height.
    p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QString(text).remove('&'));
    return QIcon(pm);
}

} // namespace

CToolBarDlg::CToolBarDlg()
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

// An action with a submenu is only descended into and gets no button itself.
void CToolBarDlg::Walk(const QList<QAction*>& actions)
{
    for (QAction* a : actions) {
        if (a->menu()) {
            Walk(a->menu()->actions());
            continue;
        }
        // An action without data, such as a separator, reads as 0, which no table row holds.
        const int command = a->data().toInt();
        for (const TOOLBAR_BUTTON& b : kButtons) {
            if (b.command != command)
                continue;
            QAction* button = m_pToolBar->addAction(ButtonFace(a->text()), QString(a->text()).remove('&'));
            // Buttons of the fixed size, not the style's.
            m_pToolBar->widgetForAction(button)->setFixedSize(kImageWidth + 3 * kEdge, kImageHeight + 3 * kEdge);
            // A click runs the menu's own command.
            QObject::connect(button, &QAction::triggered, a, &QAction::trigger);
            // The action belongs to the tool bar; the list only keeps a pointer to it for
            // EnableButton.
            m_buttons.push_back({command, button});
        }
    }
}

BOOL CToolBarDlg::Create(QWidget* parent, QMenuBar* menu)
{
    if (!parent) {
        CKxLogger::Log(0, KX_ERROR, this, "CToolBarDlg::Create", "CDialog::Create failed");
        return FALSE;
    }
    setParent(parent);
    const int bw = kImageWidth + 3 * kEdge, bh = kImageHeight + 3 * kEdge;
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setIconSize(QSize(kImageWidth, kImageHeight));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_pToolBar->setFocusPolicy(Qt::NoFocus);
    m_pToolBar->setMovable(false);
    // No margins, spacing or frame of the style around the buttons: the strip is exactly
    // its buttons wide and high, so none goes into an overflow menu.
    m_pToolBar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; margin: 0px; }"));
    m_buttons.clear();
    // Needs the tool bar to exist and fills m_buttons, whose size sets the width below. Without a
    // menu the strip stays empty.
    if (menu)
        Walk(menu->actions());
    // Three buttons give 3 * 66 + 6 = 204 pixels, at a height of 36.
    m_pToolBar->setGeometry(0, 0, static_cast<int>(m_buttons.size()) * bw + 3 * kEdge, bh);
    CKxLogger::Log(4, KX_INFO, this, "CToolBarDlg::Create", "Succeeded");
    return TRUE;
}

// A command without a button is passed over silently.
void CToolBarDlg::EnableButton(int command, BOOL enable)
{
    for (Button& b : m_buttons)
        if (b.command == command)
            b.action->setEnabled(enable);
}

void CToolBarDlg::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // A resize can come before Create has made the tool bar.
    if (m_pToolBar)
        m_pToolBar->move(contentsRect().topLeft());
}
