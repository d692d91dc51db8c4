/*
 * Two dialogs that act on one sensor or on all of them through the site, then post a single line
 * about it to the event queue. Each combo row carries the site's sensor index as its data, with -1
 * on the last row for all. The site is commanded before the line is posted, so a queue that is
 * absent or refuses costs only the listing: it is logged as an error and the action stands.
 */
#include "console/dialogs/ResetDlg.h"

#include "core/base/KxLogger.h"
#include "site/events/Event.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

KX_BUILD_STAMP();

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// Texts are cut at 259 characters, as the list has always shown them.
constexpr size_t kMaxText = 260;

} // namespace

CResetDlg::CResetDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Clear"));
    m_pCombo = new QComboBox(this);
    auto* group = new QGroupBox(QStringLiteral("Reason"), this);
    auto* radios = new QVBoxLayout(group);
    m_pReasons = new QButtonGroup(this);
    // The position here becomes the button id, which is later compared with the REASON_ values and
    // stored in m_nReason, so the order must match those values.
    const char* const names[] = {"Intrusion", "Weather", "Technical", "Other..."};
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(names[i]), group);
        m_pReasons->addButton(r, i);
        radios->addWidget(r);
    }
    m_pOther = new QLineEdit(group);
    m_pOther->setMaxLength(kMaxOther);
    radios->addWidget(m_pOther);
    // button() returns null for an unknown id, so m_nReason must be 0 to 3 whenever this runs.
    m_pReasons->button(m_nReason)->setChecked(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pCombo);
    top->addWidget(group);
    top->addWidget(buttons);
    connect(m_pReasons, &QButtonGroup::idClicked, this, [this] { OnReason(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // idClicked comes from clicks only, not from setChecked, so the state of the text field has to
    // be set by hand here and in OnInitDialog.
    OnReason();
}

// The sensor choice returns to all on each opening, while the reason and its text are those of the
// last OK on this object.
void CResetDlg::OnInitDialog()
{
    m_pCombo->clear();
    const int n = m_pSite ? m_pSite->GetSensorCount() : 0;
    for (int i = 0; i < n; ++i)
        m_pCombo->addItem(QString::fromStdString(m_pSite->GetSensorName(i)), i);
    m_pCombo->addItem(QStringLiteral("- ALL SENSORS -"), -1);
    // Sensors fill rows 0 to n-1, so row n is the one for all: with 3 sensors it is row 3, with
    // none row 0.
    m_pCombo->setCurrentIndex(n);
    m_pReasons->button(m_nReason)->setChecked(true);
    m_pOther->setText(QString::fromStdString(m_other));
    OnReason();
}

void CResetDlg::OnReason()
{
    m_pOther->setEnabled(m_pReasons->checkedId() == REASON_OTHER);
}

// "KXS 5" with the weather reason gives "KXS 5 clear (weather)". Only the default branch uses the
// typed text, and snprintf cuts a long result and still ends it with a null.
std::string CResetDlg::ClearText(const std::string& who, int reason, const std::string& other)
{
    char buf[kMaxText];
    switch (reason) {
    case REASON_INTRUSION: std::snprintf(buf, sizeof buf, "%s clear (intruder)", who.c_str()); break;
    case REASON_WEATHER: std::snprintf(buf, sizeof buf, "%s clear (weather)", who.c_str()); break;
    case REASON_TECHNICAL: std::snprintf(buf, sizeof buf, "%s clear (technical)", who.c_str()); break;
    default: std::snprintf(buf, sizeof buf, "%s clear (%s)", who.c_str(), other.c_str()); break;
    }
    return buf;
}

// DoModal gives IDCANCEL after a clear of one sensor just as after Cancel, so a caller cannot take
// that result to mean that nothing was cleared.
void CResetDlg::OnOK()
{
    // checkedId() is -1 with no button checked; storing that would break the button() lookup at
    // the next opening.
    m_nReason = m_pReasons->checkedId() < 0 ? REASON_INTRUSION : m_pReasons->checkedId();
    m_other = m_pOther->text().left(kMaxOther).toStdString();
    // An empty combo has invalid data, whose toInt() would be 0 and name the first sensor, so it
    // is turned into -1 instead.
    const int index = m_pCombo->currentData().isValid() ? m_pCombo->currentData().toInt() : -1;
    // When this is false m_pSite cannot be null, which is what lets the GetSensorName call below
    // go without its own check.
    const bool all = index < 0 || !m_pSite || index >= m_pSite->GetSensorCount();
    if (m_pSite)
        m_pSite->Reset(all ? -1 : index);
    const std::string text = ClearText(all ? std::string("full") : m_pSite->GetSensorName(index), m_nReason, m_other);
    CEventQueue* queue = m_pSite ? m_pSite->GetEventQueue() : nullptr;
    // The text goes in as an argument to "%s", so a percent sign in a sensor name or a typed
    // reason is not read as a format.
    if (!queue || !queue->Post(EVENT_SYSTEM_RESET, 0, 0, static_cast<DWORD>(m_nReason), kWhite, "%s", text.c_str()))
        CKxLogger::Log(0, KX_ERROR, this, "CResetDlg::OnOK", "The clear was not listed: %s", text.c_str());
    // Only a clear of all sensors lets the main dialog do its full clear.
    done(all ? QDialog::Accepted : QDialog::Rejected);
}

CResetKxsDlg::CResetKxsDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Kxs maintenance"));
    m_pCombo = new QComboBox(this);
    m_pReset = new QPushButton(QStringLiteral("Reset"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pCombo);
    top->addWidget(m_pReset);
    top->addWidget(buttons);
    connect(m_pReset, &QPushButton::clicked, this, [this] { OnReset(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Sensors that cannot be reset are left out, so rows and site indices differ. If only 1 and 3 of
// sensors 0 to 3 qualify, rows 0 and 1 hold 1 and 3, and row 2 holds -1.
void CResetKxsDlg::OnInitDialog()
{
    m_pCombo->clear();
    const int n = m_pSite ? m_pSite->GetSensorCount() : 0;
    for (int i = 0; i < n; ++i)
        if (m_pSite->IsResettableKxs(i))
            m_pCombo->addItem(QString::fromStdString(m_pSite->GetSensorName(i)), i);
    // Counted before the row for all is added; afterwards the count would never be 0 and the
    // controls would stay enabled with nothing to reset.
    const bool any = m_pCombo->count() > 0;
    m_pCombo->addItem(QStringLiteral("- ALL KXS -"), -1);
    m_pCombo->setCurrentIndex(m_pCombo->count() - 1);
    m_pCombo->setEnabled(any);
    m_pReset->setEnabled(any);
}

std::string CResetKxsDlg::ResetText(const std::string& who)
{
    char buf[kMaxText];
    std::snprintf(buf, sizeof buf, "%s hardware reset", who.c_str());
    return buf;
}

// A disabled button sends no clicks, so the isEnabled test matters for direct calls. Unlike a
// clear, a reset of one sensor also ends in accept().
void CResetKxsDlg::OnReset()
{
    if (!m_pSite || !m_pReset->isEnabled())
        return;
    const int index = m_pCombo->currentData().toInt();
    std::string who = "full";
    if (index >= 0) {
        m_pSite->CmdResetKxs(index);
        who = m_pSite->GetSensorName(index);
    } else {
        // Applies the same test that filled the list, asked again now. However many devices are
        // reset, one line is posted: "full hardware reset".
        const int n = m_pSite->GetSensorCount();
        for (int i = 0; i < n; ++i)
            if (m_pSite->IsResettableKxs(i))
                m_pSite->CmdResetKxs(i);
    }
    const std::string text = ResetText(who);
    CEventQueue* queue = m_pSite->GetEventQueue();
    if (!queue || !queue->Post(EVENT_SYSTEM_RESET, 0, 0, 0, kWhite, "%s", text.c_str()))
        CKxLogger::Log(0, KX_ERROR, this, "CResetKxsDlg::OnReset", "The reset was not listed: %s", text.c_str());
    accept();
}
