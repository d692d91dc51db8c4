// The console's one window: full screen, nine panes, the menu and its keys, the three
// timers with the event pump, the start-up that builds the whole system in order and
// the shutdown that takes it down in the reverse of what uses what.
#pragma once

#include "console/alert/AlarmExternal.h"
#include "console/panes/PaneSensor.h"
#include "console/shell/ConsoleLayout.h"
#include "console/shell/EventPump.h"
#include "platform/Clock.h"
#include "site/settings/Settings.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAlarmSink;
class CAlarmSounder;
class CAutorizationDlg;
class CEventQueue;
class CEventWnd;
class CKxUIMapZoomWnd;
class CMaskSchedule;
class CModalDlg;
class CPaneFrames;
class CPanelWnd;
class CPropertySensorFrameWnd;
class CTroubleListWnd;
class CReport;
class CResetDlg;
class CResetKxsDlg;
class CSoundDlg;
class CStatisticDlg;
class CSupervisorStore;
class CToolBarDlg;
class CVideoFrameWnd;
class CVideoListWnd;
class CWholeAreaWnd;
class IConsoleSite;
class IConsoleVideo;
class QAction;
class QMenuBar;

// What the main dialog is built from; tests give fakes, the program the real parts.
struct CONSOLE_PARTS
{
    std::vector<std::string> args;                               // argv of the process
    std::function<std::unique_ptr<IConsoleSite>()> makeSite;     // null: no site, load fails
    std::function<std::unique_ptr<IConsoleVideo>(IConsoleSite* site)> makeVideo; // null: no video
    std::function<std::unique_ptr<CAlarmSink>()> makeSirenSink;  // null: ALSA default
    std::function<int(const std::string& text, const std::string& caption, int kind)> messageBox; // null: Qt
    std::string settingsPath;  // empty: the config folder's store
    std::string reportFolder;  // empty: "\REPORT"
    std::string supervisorPath; // empty: the config folder's file
    plat::Clock* clock = nullptr;
    CSupervisorStore* supervisors = nullptr; // null: the dialog's own store
    double demoOffset = 0; // seconds into the demo movies at the start
};

class CHalvernDlg : public QDialog, private IPumpOutputs, private IPaneHost
{
public:
    // Timer ids.
    enum : int { TIMER_PANES = 0, TIMER_CAMERAS = 1, TIMER_START = 2 };
    // Message box kinds.
    enum : int { MB_PLAIN = 0, MB_WARNING = 1, MB_YESNO_WARNING = 2, MB_YESNO_QUESTION = 3 };
    enum : int { ID_YES = 6, ID_NO = 7 };
    // Dialog results.
    enum : int { RESULT_OK = 1, RESULT_CANCEL = 2, RESULT_SHUTDOWN_FAILED = 3 };

    explicit CHalvernDlg(CONSOLE_PARTS parts);
    ~CHalvernDlg() override;

    // Builds everything; false when the console ended during the start (setup chooser
    // cancelled, site not loaded).
    bool OnInitDialog();
    // OnInitDialog, then the modal loop; the result of the dialog.
    int DoModal();

    void OnTimer(int id);
    // Runs a menu or key command by its id.
    void OnCommand(int id);
    void OnCancel();
    void OnSystemRepair();
    void OnWMSensorShow(int index);
    BOOL CheckSupervisor();

    void LoadDefaultLayout();
    int Reposition(int screen);
    void SaveLayout();
    void SetInterfaceFrames(BOOL on);
    void KeepFullScreen();

    // State seen by tests and the restart.
    bool IsStarted() const { return m_bStarted; }
    bool IsShutDown() const { return m_bShutDown; }
    bool RestartRequested() const { return m_bRestart; }
    bool IsDemo() const { return m_bDemo; }
    BOOL IsSoundOn() const { return m_pump ? m_pump->IsSoundOn() : TRUE; }
    int GetShownSensor() const { return m_pump ? m_pump->GetShown() : -1; }
    const CONTROL_LAYOUT& GetLayout(int pane) const { return m_layouts[pane]; }
    QWidget* GetPane(int pane) const;
    QWidget* GetClient() const { return m_pClient; }
    QAction* GetAction(int id) const;
    BOOL GetInterfaceFly() const { return m_bFly; }
    CEventWnd* GetEventWnd() const { return m_pEventWnd; }
    CEventQueue* GetEventQueue() const { return m_pQueue.get(); }
    CAlarmSounder* GetSounder() const { return m_pSounder.get(); }
    CAlarmExternal& GetExternal() { return m_external; }
    CAutorizationDlg* GetLogonDlg() const { return m_pLogon; }
    IConsoleSite* GetSite() const { return m_pSite.get(); }
    CWholeAreaWnd* GetWholeMap() const { return m_pWhole; }
    CKxUIMapZoomWnd* GetZoomMap() const { return m_pZoom; }
    CToolBarDlg* GetToolBar() const { return m_pToolBar; }
    int GetPumpPasses() const { return m_nPumpPasses; }
    CPropertySensorFrameWnd* GetPropertyFrame() const { return m_pProperty; }
    CTroubleListWnd* GetTroubleList() const { return m_pTrouble; }
    CVideoFrameWnd* GetVideoMain() const { return m_pVideoMain; }
    CVideoListWnd* GetVideoList() const { return m_pVideoList; }
    // Runs the modal dialogs of the commands (tests answer them): id, dialog.
    using ModalHook = std::function<int(const char* name, QDialog* dialog)>;
    void SetModalHook(ModalHook hook) { m_modalHook = std::move(hook); }

protected:
    void reject() override { OnCancel(); }
    void accept() override {} // Enter never closes the console
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // IPumpOutputs
    void ListEvent(const EVENT& ev) override;
    void RepaintMaps() override;
    BOOL WriteEvent(EVENT& ev) override;
    void Capture(const CAPTURE_REQUEST& request) override;
    void CaptureDone(void* object, std::unique_ptr<CEventPicture>& picture) override;
    void ShowSensor(int index) override { OnWMSensorShow(index); }
    void AlarmOn() override;
    void SetExternal(BOOL on) override { m_external.Set(on); }
    void BeginPass() override;
    void EndPass() override;
    // IPaneHost
    void ShowSensor(IPaneSensor* sensor) override;
    bool ConfirmSupervisor() override { return CheckSupervisor() != FALSE; }

    int Message(const std::string& text, const std::string& caption, int kind);
    // The dialog set up for this opening, then the modal loop (or the test's hook): 1 or 2.
    int RunModal(const char* name, CModalDlg* dialog);
    void BuildMenu();
    void AddCommand(QMenu* menu, int id, const char* text, std::function<void()> handler, bool checkable = false);
    void TogglePane(int pane);
    void EndDialog(int result);
    void OnTimer0();

    // Commands.
    void OnClear();
    void OnExit() { OnCancel(); }
    void OnDefaultInterface();
    void OnReport();
    void OnStatistic();
    void OnMute();
    void OnChangeOperator();
    void OnKxsReset();
    void OnDateTime();
    void OnKxsHzSchedule();
    void OnVideoSettings();
    void OnOptions();
    void OnPhoneCallList();
    void OnReportSettings();
    void OnAbout();
    void OnSoundSettings();

    CONSOLE_PARTS m_parts;
    plat::Clock* m_pClock;

    // Members in the order they are built.
    bool m_bStarted = false;
    bool m_bShutDown = false;
    bool m_bRestart = false;
    bool m_bDebug = false;
    bool m_bDemo = false;
    bool m_bFly = false;
    int m_nRole = 0;
    CAlarmExternal m_external;
    std::unique_ptr<CResetKxsDlg> m_pResetKxs;
    CSettings m_settings;
    std::unique_ptr<CResetDlg> m_pClear;
    QMenuBar* m_pMenu = nullptr;
    QWidget* m_pClient = nullptr;
    CToolBarDlg* m_pToolBar = nullptr;
    std::unique_ptr<CStatisticDlg> m_pStatistic;
    std::unique_ptr<CAlarmSounder> m_pSounder;
    BOOL m_bBlink = FALSE;
    std::unique_ptr<CEventQueue> m_pQueue;
    CAutorizationDlg* m_pLogon = nullptr;
    CEventWnd* m_pEventWnd = nullptr;
    std::unique_ptr<IConsoleSite> m_pSite;
    std::unique_ptr<CSoundDlg> m_pSoundDlg;
    std::unique_ptr<IConsoleVideo> m_pVideo;
    CVideoFrameWnd* m_pVideoMain = nullptr;
    CVideoListWnd* m_pVideoList = nullptr;
    CWholeAreaWnd* m_pWhole = nullptr;
    CKxUIMapZoomWnd* m_pZoom = nullptr;
    QWidget* m_pNavigate = nullptr;
    CTroubleListWnd* m_pTrouble = nullptr;
    CPropertySensorFrameWnd* m_pProperty = nullptr;
    CPanelWnd* m_pPanel = nullptr;
    CONTROL_LAYOUT m_layouts[kControlPaneCount] = {};
    std::unique_ptr<CMaskSchedule> m_pSchedule;
    std::unique_ptr<CReport> m_pReport;
    std::unique_ptr<CSupervisorStore> m_pOwnSupervisors;
    std::unique_ptr<CEventPump> m_pump;

    std::string m_setupFile = "setup.kxs";
    QTimer m_timer0;
    QTimer m_timer1;
    QTimer m_timer2;
    std::map<int, QAction*> m_actions;
    CPaneFrames* m_pFrames = nullptr;
    ModalHook m_modalHook;
    int m_nPumpPasses = 0;
    int m_nResult = 0;
    std::string m_title;
    int64_t m_demoStartMs = 0; // the demo targets' clock while no video base plays the movies
};
