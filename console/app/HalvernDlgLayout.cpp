// CHalvernDlg's panes and their layout, the full screen, the menu and its keys.
#include "console/app/HalvernDlg.h"

#include "console/app/ConsoleSite.h"
#include "console/app/PaneFrames.h"
#include "console/app/PanelWnd.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/panes/TroubleListWnd.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogger.h"
#include "map/KxUIMapWholeWnd.h"
#include "video/wnd/VideoWnd.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

// Places the panes, keeps the window full screen and builds the menu with its keys. m_layouts
// holds one entry per pane: Reposition turns the entries into pixels of the client area, and
// SaveLayout turns the widgets' geometry back into entries and stores them. GetPane and GetAction
// give null for what does not exist, and the layout methods skip it. Menu, keys and OnCommand
// share the actions in m_actions, so BuildMenu has to run before ticks or commands can have an
// effect.
KX_BUILD_STAMP();

// ---- layout ----

QWidget* CHalvernDlg::GetPane(int pane) const
{
    switch (pane) {
    case PANE_SENSOR_PROPERTY:
        return m_pProperty;
    case PANE_WHOLE_MAP:
        return m_pWhole;
    case PANE_ZOOM_MAP:
        return m_pZoom;
    case PANE_EVENT_LIST:
        return m_pEventWnd;
    case PANE_TROUBLE_LIST:
        return m_pTrouble;
    case PANE_VIDEO_MAIN:
        return m_pVideoMain;
    case PANE_VIDEO_NAVIGATE:
        // The pane is the outer panel; the navigation window m_pNavigate sits inside it and is not
        // placed by itself.
        return m_pPanel;
    case PANE_VIDEO_LIST:
        return m_pVideoList;
    case PANE_TOOLBAR:
        return m_pToolBar;
    default:
        return nullptr;
    }
}

QAction* CHalvernDlg::GetAction(int id) const
{
    // A lookup with find leaves the map alone; operator[] would add a null action for an unknown
    // id.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// The screen argument is ignored and the result is always 1.
int CHalvernDlg::Reposition(int)
{
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::Reposition", "Started...");
    if (QAction* clear = GetAction(32781))
        clear->setEnabled(true);
    if (m_pToolBar)
        m_pToolBar->EnableButton(32781, TRUE);
    const int w = m_pClient ? m_pClient->width() : 0, h = m_pClient ? m_pClient->height() : 0;
    for (int pane : kPaneRepositionOrder) {
        QWidget* wnd = GetPane(pane);
        if (!wnd)
            continue;
        wnd->setGeometry(ToQRect(LayoutToPixels(m_layouts[pane], w, h)));
        wnd->setVisible(m_layouts[pane].visible != 0);
        // setChecked does not emit triggered, so ticking the item here does not run TogglePane and
        // flip the pane again.
        if (QAction* view = GetAction(kPaneViewCommand[pane]))
            view->setChecked(m_layouts[pane].visible != 0);
    }
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::Reposition", "Succeeded");
    return 1;
}

void CHalvernDlg::SaveLayout()
{
    const int w = m_pClient ? m_pClient->width() : 0, h = m_pClient ? m_pClient->height() : 0;
    for (int pane = 0; pane < kControlPaneCount; ++pane) {
        QWidget* wnd = GetPane(pane);
        // A missing pane keeps the entry it had, and that entry is still stored below.
        if (!wnd)
            continue;
        // isVisibleTo tells whether the pane would show with its client area, so a hidden console
        // window does not make every pane count as hidden. Panes hidden one by one do count, which
        // is why OnCancel saves the layout before it hides them.
        PixelsToLayout(ToRECT(wnd->geometry()), w, h, wnd->isVisibleTo(m_pClient) ? TRUE : FALSE, m_layouts[pane]);
    }
    ::SaveLayout(m_settings, m_layouts);
}

void CHalvernDlg::TogglePane(int pane)
{
    QWidget* wnd = GetPane(pane);
    // Only the widget changes, not m_layouts: until SaveLayout reads it back, a Reposition returns
    // the pane to its stored visibility.
    const bool show = wnd ? !wnd->isVisibleTo(m_pClient) : false;
    if (wnd)
        wnd->setVisible(show);
    // The click has already flipped the tick, so it is set again from the pane. If the pane is
    // missing, the item goes back to unticked.
    if (QAction* view = GetAction(kPaneViewCommand[pane]))
        view->setChecked(show);
}

void CHalvernDlg::SetInterfaceFrames(BOOL on)
{
    m_bFly = on;
    // The frames are made once, on the first call, and attached to the panes of that moment; a
    // pane created later would get none, so the panes must be built first.
    if (!m_pFrames) {
        m_pFrames = new CPaneFrames(this);
        for (int pane = 0; pane < kControlPaneCount; ++pane)
            m_pFrames->Attach(GetPane(pane));
    }
    m_pFrames->SetOn(on != FALSE);
    if (QAction* fly = GetAction(32802))
        fly->setChecked(on);
    if (QAction* fix = GetAction(32803))
        fix->setChecked(!on);
}

void CHalvernDlg::KeepFullScreen()
{
    // Re-asserted only when something moved it, so a steady console costs nothing.
    if (isVisible()) {
        if (QScreen* screen = this->screen()) {
            if (!isFullScreen() || geometry() != screen->geometry()) {
                setGeometry(screen->geometry());
                showFullScreen();
            }
        }
    }
    const std::string title = m_pSite ? m_pSite->GetTitle() : std::string();
    // The title is compared with the last one set, so the window is touched only when the site's
    // title changes. Without a site the title is empty.
    if (title != m_title) {
        m_title = title;
        setWindowTitle(QString::fromStdString(title));
    }
}

void CHalvernDlg::LoadDefaultLayout()
{
    ::LoadDefaultLayout(m_layouts);
}

void CHalvernDlg::OnDefaultInterface()
{
    if (Message("Load default interface?", "Confirmation", MB_YESNO_QUESTION) != ID_YES)
        return;
    // This only fills m_layouts; Reposition then moves the widgets, and the settings keep the old
    // layout until SaveLayout runs.
    LoadDefaultLayout();
    Reposition(1);
}

// ---- menu and keys ----

void CHalvernDlg::AddCommand(QMenu* menu, int id, const char* text, std::function<void()> handler, bool checkable)
{
    // With no menu the action belongs to the dialog and must be added to it, or its shortcut would
    // never fire. Sound settings is such a command, reached by F10 or OnCommand.
    QAction* a = menu ? menu->addAction(text) : new QAction(text, this);
    if (!menu)
        addAction(a);
    a->setData(id);
    a->setCheckable(checkable);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    // A second command with the same id would take over this entry, and GetAction would no longer
    // find the first.
    m_actions[id] = a;
}

void CHalvernDlg::BuildMenu()
{
    QMenu* system = m_pMenu->addMenu("&System");
    AddCommand(system, 32781, "&Clear", [this] { OnClear(); });
    AddCommand(system, 32820, "System &repair", [this] { OnSystemRepair(); });
    AddCommand(system, 32795, "E&xit", [this] { OnExit(); });

    QMenu* view = m_pMenu->addMenu("&View");
    // The ids must agree with kPaneViewCommand, through which Reposition and TogglePane find the
    // item to tick; with a wrong id the tick would silently stay behind.
    const struct
    {
        int id;
        const char* text;
        int pane;
    } views[] = {
        {32810, "&Map", PANE_WHOLE_MAP},
        {32811, "Ma&gnified map", PANE_ZOOM_MAP},
        {32812, "&Troubles", PANE_TROUBLE_LIST},
        {32813, "&Events", PANE_EVENT_LIST},
        {32814, "&Video", PANE_VIDEO_MAIN},
        {32815, "Video &list", PANE_VIDEO_LIST},
        {32816, "&Sensor properties", PANE_SENSOR_PROPERTY},
        {32817, "&PTZ control", PANE_VIDEO_NAVIGATE},
        {59392, "Tool&Bar", PANE_TOOLBAR},
    };
    for (const auto& v : views) {
        // Copied because the handler runs long after this local table is gone.
        const int pane = v.pane;
        AddCommand(view, v.id, v.text, [this, pane] { TogglePane(pane); }, true);
    }
    QMenu* iface = view->addMenu("&Interface");
    AddCommand(iface, 32803, "Fi&x", [this] { SetInterfaceFrames(FALSE); }, true);
    AddCommand(iface, 32802, "&Fly", [this] { SetInterfaceFrames(TRUE); }, true);
    // An action group is exclusive by default, so ticking Fix unticks Fly and the other way round.
    auto* group = new QActionGroup(this);
    group->addAction(m_actions[32803]);
    group->addAction(m_actions[32802]);
    AddCommand(iface, 32806, "&Default", [this] { OnDefaultInterface(); });

    QMenu* support = m_pMenu->addMenu("&Support");
    AddCommand(support, 32782, "&Report", [this] { OnReport(); });
    AddCommand(support, 32787, "&Statistic", [this] { OnStatistic(); });
    AddCommand(support, 32793, "&Mute", [this] { OnMute(); });
    AddCommand(support, 32794, "&Change system operator", [this] { OnChangeOperator(); });
    AddCommand(support, 32805, "&Kxs reset", [this] { OnKxsReset(); });
    AddCommand(support, 32792, "&Date/Time...", [this] { OnDateTime(); });
    AddCommand(support, 32818, "Kxs &HZ schedule...", [this] { OnKxsHzSchedule(); });
    AddCommand(support, 32807, "&Video settings...", [this] { OnVideoSettings(); });
    AddCommand(support, 32808, "&Options...", [this] { OnOptions(); });
    AddCommand(support, 32809, "&Phone call list...", [this] { OnPhoneCallList(); });
    AddCommand(support, 32822, "Report settings...", [this] { OnReportSettings(); });

    QMenu* help = m_pMenu->addMenu("&Help");
    AddCommand(help, 32800, "&About", [this] { OnAbout(); });
    AddCommand(nullptr, 32791, "Sound settings", [this] { OnSoundSettings(); });

    const struct
    {
        int id;
        Qt::Key key;
    } keys[] = {{32781, Qt::Key_F1}, {32795, Qt::Key_F12}, {32782, Qt::Key_F9}, {32787, Qt::Key_F11},
                {32793, Qt::Key_F8}, {32794, Qt::Key_F7},  {32792, Qt::Key_F6}, {32791, Qt::Key_F10}};
    // Each id here must have been added above: operator[] gives a null action for an unknown one,
    // and the call on it would crash.
    for (const auto& k : keys)
        m_actions[k.id]->setShortcut(QKeySequence(k.key));
    // Space mutes too; F2 to F5 are bound to nothing.
    auto* space = new QAction(this);
    // Space has an action of its own because setShortcut on the Mute action would replace its F8.
    space->setShortcut(QKeySequence(Qt::Key_Space));
    space->setShortcutContext(Qt::WindowShortcut);
    connect(space, &QAction::triggered, this, [this] { OnMute(); });
    addAction(space);
    for (Qt::Key k : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5}) {
        auto* none = new QAction(this);
        none->setShortcut(QKeySequence(k));
        none->setShortcutContext(Qt::WindowShortcut);
        addAction(none);
    }
}

void CHalvernDlg::OnCommand(int id)
{
    if (QAction* a = GetAction(id)) {
        // trigger() flips a checkable action, but leaves the ticked one of an exclusive group
        // ticked and still runs its handler. Ticking Fix or Fly first gives the same outcome
        // whichever was on before.
        if (a->isCheckable() && (id == 32802 || id == 32803))
            a->setChecked(true);
        a->trigger();
    }
}

// QDialog's own handler is not called; it would turn Escape into reject(), and so into OnCancel.
void CHalvernDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape, Enter, Tab and the arrows are no dialog keys here.
    event->accept();
}
