// Panes of the main dialog: the panel that hosts the camera navigation panel centred at
// its own size, and the toolbar of large buttons taken from the main menu.
#pragma once

#include "core/gui/KxGdi.h"
#include "platform/WinTypes.h"

#include <QFrame>
#include <QPointer>

#include <vector>

class QAction;
class QMenuBar;
class QToolBar;

class CPanelWnd : public QFrame
{
public:
    CPanelWnd();
    // Re-creating forgets the hosted window.
    virtual BOOL Create(QWidget* parent, const RECT* rect);
    virtual BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    // The window becomes the panel's child, centred and shown; FALSE for null.
    virtual BOOL AttachCentered(QWidget* window);
    QWidget* GetHosted() const { return m_pHosted; }
    BOOL IsHosting() const { return m_pHosted ? TRUE : FALSE; }

    // Offsets of a hosted window of w x h in a client area of cw x ch (half the
    // leftover, rounded down; negative when the hosted window is larger).
    static POINT CenterOffset(int cw, int ch, int w, int h);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    QPointer<QWidget> m_pHosted;
};

// One button of the toolbar.
struct TOOLBAR_BUTTON
{
    int image; // in the toolbar bitmap
    int command;
};

class CToolBarDlg : public QFrame
{
public:
    static constexpr int kImageWidth = 60;
    static constexpr int kImageHeight = 30;
    static constexpr int kEdge = 2;
    static const TOOLBAR_BUTTON kButtons[3];

    CToolBarDlg();
    // A button for each menu command of the table, in menu order (depth first).
    BOOL Create(QWidget* parent, QMenuBar* menu);
    void EnableButton(int command, BOOL enable);
    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    int GetButtonCommand(int i) const { return m_buttons[static_cast<size_t>(i)].command; }
    QToolBar* GetToolBar() const { return m_pToolBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Button
    {
        int command;
        QAction* action;
    };
    void Walk(const QList<QAction*>& actions);
    QToolBar* m_pToolBar = nullptr;
    std::vector<Button> m_buttons;
};
