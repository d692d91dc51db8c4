/*
 * Asks for a supervisor's confirmation, a new system operator, or both, and keeps the accepted
 * names between calls. Logon stores what is wanted in three flags, and DoModal sets the deadline,
 * prepares the fields from those flags and runs the dialog. Logon then empties the edits, checks
 * the supervisor before the operator, and posts an event when a name changes. When a supervisor is
 * wanted but none exists, a second dialog creates one instead. OnTimer has to be called from
 * outside while the dialog is open, or the deadline has no effect.
 */
#include "console/app/AutorizationDlg.h"

#include "console/app/ConsoleSite.h"
#include "console/shell/Supervisor.h"
#include "core/base/KxLogger.h"
#include "site/events/Event.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

KX_BUILD_STAMP();

namespace {

plat::Clock& DefaultClock()
{
    // Built on first use and kept until the program ends, so a dialog made without a clock can
    // hold the plain pointer.
    static plat::SystemClock clock;
    return clock;
}

// The edit's text taken out and the edit wiped.
std::string TakeText(QLineEdit* edit)
{
    // The result is an ordinary string, so a caller that takes a password here runs WipeString on
    // it when done.
    QString text = edit->text();
    std::string out = text.toStdString();
    text.fill(QChar(u' '));
    edit->clear();
    return out;
}

// The first supervisor: name, password and its repetition.
class CSupervisorCreateDlg : public QDialog
{
public:
    // Checks nothing itself: CreateSupervisor reads the three edits after exec() returns, while
    // the dialog object still exists.
    explicit CSupervisorCreateDlg(QWidget* parent) : QDialog(parent)
    {
        setWindowTitle("Autorization");
        auto* form = new QFormLayout;
        auto* text = new QLabel("No supervisor is set up yet. Create the supervisor logon:");
        text->setWordWrap(true);
        m_name = new QLineEdit;
        m_name->setMaxLength(static_cast<int>(kSupervisorNameMax));
        m_password = new QLineEdit;
        m_password->setEchoMode(QLineEdit::Password);
        m_repeat = new QLineEdit;
        m_repeat->setEchoMode(QLineEdit::Password);
        form->addRow("Logon:", m_name);
        form->addRow("Password:", m_password);
        form->addRow("Repeat:", m_repeat);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* top = new QVBoxLayout(this);
        top->addWidget(text);
        top->addLayout(form);
        top->addWidget(buttons);
    }
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_repeat;
};

} // namespace

// The clock is not owned; one passed in must outlive the dialog.
CAutorizationDlg::CAutorizationDlg(QWidget* parent, plat::Clock* clock)
    : QDialog(parent), m_pClock(clock ? clock : &DefaultClock())
{
    setWindowTitle("Autorization");
    setModal(true);

    m_pSupervisorGroup = new QGroupBox("Supervisor");
    auto* sup = new QFormLayout(m_pSupervisorGroup);
    m_pSupervisor = new QLineEdit;
    m_pSupervisor->setMaxLength(static_cast<int>(kSupervisorNameMax));
    m_pPassword = new QLineEdit;
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pPassword->setMaxLength(55);
    m_pPresent = new QCheckBox;
    sup->addRow("Logon:", m_pSupervisor);
    sup->addRow("Password:", m_pPassword);
    sup->addRow("Present:", m_pPresent);

    m_pOperatorGroup = new QGroupBox("System operator");
    auto* op = new QFormLayout(m_pOperatorGroup);
    // Operator names have no length of their own: the record cuts its text at 64.
    m_pNewLogon = new QLineEdit;
    m_pOldLogon = new QLineEdit;
    m_pOldLabel = new QLabel("Old logon:");
    op->addRow("New logon:", m_pNewLogon);
    op->addRow(m_pOldLabel, m_pOldLogon);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pPresent, &QCheckBox::toggled, this, [this] { OnPresent(); });

    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pSupervisorGroup);
    top->addWidget(m_pOperatorGroup);
    top->addWidget(buttons);
    // The dialog follows its layout's size hint, so it shrinks when CompactLayout hides a group.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

CAutorizationDlg::~CAutorizationDlg()
{
    m_pPassword->clear();
}

void CAutorizationDlg::OnInitDialog()
{
    m_pNewLogon->setEnabled(m_bNewOperator);
    m_pOldLogon->setEnabled(m_bOldRequired);
    // Only when both a supervisor and a new operator are wanted can the user change the box, which
    // then keeps its state from the last opening. In the other cases it is ticked and locked.
    if (m_bNewOperator && m_bSupervisor) {
        m_pPresent->setEnabled(true);
    } else {
        m_pPresent->setChecked(true);
        m_pPresent->setEnabled(false);
    }
    m_pSupervisor->clear();
    m_pPassword->clear();
    m_pNewLogon->clear();
    m_pOldLogon->clear();
    // Called directly because toggled is emitted only when the tick changes, while the flags may
    // differ from the last opening with the tick unchanged.
    OnPresent();
    CompactLayout();
    // Each opening starts in the name field, wherever the focus was when it last closed.
    QLineEdit* name = m_bSupervisor && m_pSupervisor->isEnabled() ? m_pSupervisor : m_pNewLogon;
    if (name->isEnabled())
        name->setFocus(Qt::OtherFocusReason);
}

void CAutorizationDlg::OnPresent()
{
    // A required old logon switches the supervisor fields off, whatever the box shows.
    const bool on = !m_bOldRequired && m_pPresent->isChecked();
    m_pSupervisor->setEnabled(on);
    m_pPassword->setEnabled(on);
}

void CAutorizationDlg::CompactLayout()
{
    m_pSupervisorGroup->setVisible(m_bSupervisor);
    m_pOperatorGroup->setVisible(m_bNewOperator);
    m_pOldLabel->setVisible(m_bOldRequired);
    m_pOldLogon->setVisible(m_bOldRequired);
    adjustSize();
}

int CAutorizationDlg::DoModal()
{
    // Set before the dialog runs, since exec() returns only once it has closed. The time counts
    // from opening and typing does not extend it: opened at 5000 ms, the deadline is 65000, and
    // the first tick after that closes it.
    m_deadline = m_pClock->MonotonicMs() + kTimeoutMs;
    OnInitDialog();
    const int result = m_runner ? m_runner(*this) : (exec() == QDialog::Accepted ? 1 : 2);
    m_deadline = 0;
    return result;
}

void CAutorizationDlg::OnTimer()
{
    // A deadline of 0 means no dialog is running, so ticks between logons do nothing.
    if (m_deadline && m_pClock->MonotonicMs() > m_deadline && isVisible()) {
        CKxLogger::Log(4, KX_INFO, this, "CAutorizationDlg::OnTimer", "no input for 60 s");
        reject();
    }
}

int CAutorizationDlg::Logon(BOOL supervisor, BOOL newOperator, BOOL oldRequired)
{
    m_bSupervisor = supervisor;
    m_bNewOperator = newOperator;
    m_bOldRequired = oldRequired;
    // Nothing to confirm counts as accepted, without a dialog.
    if (!supervisor && !newOperator)
        return LOGON_ACCEPTED;

    // Both sources must be empty: one supervisor in the setup file is enough to get the normal
    // dialog.
    if (supervisor && m_pSupervisors && m_pSupervisors->IsEmpty() && !(m_pSite && m_pSite->HasSetupSupervisors()))
        return CreateSupervisor();

    const int result = DoModal();
    // Taken out (and wiped) whatever the result.
    std::string name = TakeText(m_pSupervisor);
    std::string password = TakeText(m_pPassword);
    const std::string newLogon = TakeText(m_pNewLogon);
    const std::string oldLogon = TakeText(m_pOldLogon);
    // DoModal's 2 for a cancelled or timed-out dialog equals LOGON_CANCELLED, so it is returned
    // unchanged.
    if (result != 1) {
        WipeString(password);
        return result;
    }

    // A supervisor is checked whenever one is wanted, whatever the box shows.
    if (supervisor) {
        const bool ok = CheckSupervisor(name, password);
        WipeString(password);
        if (!ok)
            return LOGON_REFUSED;
        // The same supervisor confirming several commands in a row is posted once; another name in
        // between makes it post again.
        if (name != m_lastSupervisor) {
            m_lastSupervisor = name;
            PostLogon(true, name);
        }
    }
    // Covers the path where no supervisor was wanted.
    WipeString(password);
    if (!newOperator)
        return LOGON_ACCEPTED;
    // Exact comparison; until an operator has logged on, m_operator is empty and only an empty old
    // logon matches.
    if (oldRequired && oldLogon != m_operator)
        return LOGON_REFUSED;
    // Without a site, any name that is not empty is taken.
    if (newLogon.empty() || (m_pSite && !m_pSite->CheckOperator(newLogon)))
        return LOGON_REFUSED;
    if (newLogon == m_operator)
        return LOGON_ACCEPTED;
    m_operator = newLogon;
    PostLogon(false, newLogon);
    return LOGON_ACCEPTED;
}

bool CAutorizationDlg::CheckSupervisor(const std::string& name, const std::string& password)
{
    // The setup file is asked first, then the store; a match in either is enough. With neither
    // set, every name fails.
    if (name.empty())
        return false;
    if (m_pSite && m_pSite->HasSetupSupervisors() && m_pSite->CheckSetupSupervisor(name, password))
        return true;
    return m_pSupervisors && m_pSupervisors->Check(name, password) == 1;
}

int CAutorizationDlg::CreateSupervisor()
{
    std::string name, password, repeat;
    int result;
    if (m_createRunner) {
        result = m_createRunner(name, password, repeat);
    } else {
        CSupervisorCreateDlg dlg(parentWidget());
        result = dlg.exec() == QDialog::Accepted ? 1 : 2;
        name = TakeText(dlg.m_name);
        password = TakeText(dlg.m_password);
        repeat = TakeText(dlg.m_repeat);
    }
    int out = LOGON_CANCELLED;
    if (result == 1) {
        // Set comes last, so nothing is stored unless the passwords match and the name is valid.
        // The store pointer was already tested in Logon.
        const bool ok = password == repeat && !password.empty() && CSupervisorStore::IsValidName(name) &&
                        m_pSupervisors->Set(name, password);
        if (ok) {
            m_lastSupervisor = name;
            PostLogon(true, name);
            out = LOGON_ACCEPTED;
        } else {
            CKxLogger::Log(4, KX_WARNING, this, "CAutorizationDlg::Logon", "supervisor \"%s\" not created",
                           name.c_str());
            // Skipped with a runner, as the modal box would wait for a click.
            if (!m_createRunner)
                QMessageBox::warning(parentWidget(), "Autorization",
                                     "The supervisor was not created: the logon must be 1 to 31 characters and "
                                     "both passwords the same.");
            out = LOGON_REFUSED;
        }
    }
    WipeString(password);
    WipeString(repeat);
    return out;
}

void CAutorizationDlg::PostLogon(bool supervisor, const std::string& name)
{
    // The queue is optional: without it the logon still counts, only unrecorded.
    if (!m_pQueue)
        return;
    if (supervisor)
        m_pQueue->Post(EVENT_LOGON, 0, 0, 0, 0xFFFFFF, "supervisor \"%s\"", name.c_str());
    else
        m_pQueue->Post(EVENT_LOGON, 0, 0, 0, 0xFFFFFF, "system operator \"%s\"", name.c_str());
}
