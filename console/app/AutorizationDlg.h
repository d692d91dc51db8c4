// The logon dialog: the system operator on duty and the supervisor who confirms the
// commands that could hide or stop the supervision. It closes itself after 60 s, driven
// by the main dialog's timer.
#pragma once

#include "platform/Clock.h"
#include "platform/WinTypes.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class CEventQueue;
class CSupervisorStore;
class IConsoleSite;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class CAutorizationDlg : public QDialog
{
public:
    enum : int { LOGON_ACCEPTED = 1, LOGON_CANCELLED = 2, LOGON_REFUSED = 4 };
    static constexpr int64_t kTimeoutMs = 60000;

    explicit CAutorizationDlg(QWidget* parent = nullptr, plat::Clock* clock = nullptr);
    ~CAutorizationDlg() override;

    void SetSensorArray(IConsoleSite* site) { m_pSite = site; }
    void SetEventQueue(CEventQueue* queue) { m_pQueue = queue; }
    void SetSupervisors(CSupervisorStore* store) { m_pSupervisors = store; }

    int Logon(BOOL supervisor, BOOL newOperator, BOOL oldRequired);
    // Deadline, then the modal dialog; the result is 1 (OK) or 2.
    int DoModal();
    // Every 250 ms from the main dialog: past the deadline the dialog ends as cancelled.
    void OnTimer();

    // Tests answer the modal dialog (and the first-supervisor dialog) themselves.
    using Runner = std::function<int(CAutorizationDlg& dlg)>;
    void SetModalRunner(Runner runner) { m_runner = std::move(runner); }
    using CreateRunner = std::function<int(std::string& name, std::string& password, std::string& repeat)>;
    void SetCreateRunner(CreateRunner runner) { m_createRunner = std::move(runner); }

    const std::string& GetOperator() const { return m_operator; }
    const std::string& GetLastSupervisor() const { return m_lastSupervisor; }

    QLineEdit* SupervisorEdit() const { return m_pSupervisor; }
    QLineEdit* PasswordEdit() const { return m_pPassword; }
    QLineEdit* NewLogonEdit() const { return m_pNewLogon; }
    QLineEdit* OldLogonEdit() const { return m_pOldLogon; }
    QCheckBox* PresentBox() const { return m_pPresent; }
    QGroupBox* SupervisorGroup() const { return m_pSupervisorGroup; }
    QGroupBox* OperatorGroup() const { return m_pOperatorGroup; }

    void OnInitDialog();

private:
    void CompactLayout();
    void OnPresent();
    bool CheckSupervisor(const std::string& name, const std::string& password);
    // No supervisor anywhere: the first one is made now (name, password twice).
    int CreateSupervisor();
    void PostLogon(bool supervisor, const std::string& name);

    plat::Clock* m_pClock;
    IConsoleSite* m_pSite = nullptr;
    CEventQueue* m_pQueue = nullptr;
    CSupervisorStore* m_pSupervisors = nullptr;
    Runner m_runner;
    CreateRunner m_createRunner;

    BOOL m_bSupervisor = FALSE;
    BOOL m_bNewOperator = FALSE;
    BOOL m_bOldRequired = FALSE;
    int64_t m_deadline = 0;
    std::string m_operator;
    std::string m_lastSupervisor;

    QGroupBox* m_pSupervisorGroup;
    QLineEdit* m_pSupervisor;
    QLineEdit* m_pPassword;
    QCheckBox* m_pPresent;
    QGroupBox* m_pOperatorGroup;
    QLineEdit* m_pNewLogon;
    QLineEdit* m_pOldLogon;
    QLabel* m_pOldLabel;
};
