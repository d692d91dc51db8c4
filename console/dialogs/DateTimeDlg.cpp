/*
 * Lets the operator pick a local time and hands it to a time service, by default timedated over
 * D-Bus. The picker is filled from the platform clock on opening and read back as a SYSTEMTIME on
 * OK, which the default service turns into UTC microseconds. A failure travels back as false with
 * a text, which is logged and shown while the dialog stays open; success closes it.
 */
#include "console/dialogs/DateTimeDlg.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

KX_BUILD_STAMP();

// Reads the fields in the computer's own time zone; wDayOfWeek is not used. In a zone one hour
// ahead of UTC, 1 January 1970 01:00:00.250 is 250 ms after the epoch and gives 250000.
int64_t CTimedatedService::ToUtcMicroseconds(const SYSTEMTIME& st)
{
    const QDateTime local(QDate(st.wYear, st.wMonth, st.wDay),
                          QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds), Qt::LocalTime);
    return local.toMSecsSinceEpoch() * 1000;
}

bool CTimedatedService::SetLocalTime(const SYSTEMTIME& local, std::string& error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        error = "no system bus: " + bus.lastError().message().toStdString();
        return false;
    }
    QDBusInterface timedate(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                            QStringLiteral("org.freedesktop.timedate1"), bus);
    if (!timedate.isValid()) {
        error = timedate.lastError().message().toStdString();
        return false;
    }
    // Absolute time, interactive: polkit may ask for the right to set it. The event loop
    // runs meanwhile, so the alarms keep coming while the operator answers.
    timedate.setTimeout(kTimeoutMs);
    // SetTime takes a signed 64-bit integer and two booleans, and QtDBus picks the wire types from
    // the variants, hence the cast to qlonglong.
    const QDBusMessage reply = timedate.callWithArgumentList(
        QDBus::BlockWithGui, QStringLiteral("SetTime"),
        {QVariant::fromValue(static_cast<qlonglong>(ToUtcMicroseconds(local))), false, true});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        error = reply.errorMessage().toStdString();
        // An error reply may carry no message; its name then stands in, so the operator still sees
        // a reason.
        if (error.empty())
            error = reply.errorName().toStdString();
        return false;
    }
    return true;
}

CDateTimeDlg::CDateTimeDlg(QWidget* parent)
    : CModalDlg(parent)
{
    setWindowTitle(QStringLiteral("Date and Time"));
    m_pPicker = new QDateTimeEdit(this);
    m_pPicker->setDisplayFormat(QString::fromLatin1(kFormat));
    m_pError = new QLabel(this);
    m_pError->setStyleSheet(QStringLiteral("color: #C00000"));
    m_pError->setWordWrap(true);
    m_pError->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pPicker);
    top->addWidget(m_pError);
    top->addWidget(buttons);
}

void CDateTimeDlg::OnInitDialog()
{
    const SYSTEMTIME st = plat::GetClock().LocalTime();
    m_pPicker->setDateTime(QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond)));
    m_pError->hide();
}

SYSTEMTIME CDateTimeDlg::GetPickedTime() const
{
    const QDateTime dt = m_pPicker->dateTime();
    // Zeroed first, so wMilliseconds stays 0 and the clock is set to a whole second.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(dt.date().year());
    st.wMonth = static_cast<WORD>(dt.date().month());
    st.wDay = static_cast<WORD>(dt.date().day());
    // Qt counts Monday as 1 to Sunday as 7, SYSTEMTIME counts Sunday as 0: 7 % 7 gives 0, and
    // Monday to Saturday keep 1 to 6.
    st.wDayOfWeek = static_cast<WORD>(dt.date().dayOfWeek() % 7);
    st.wHour = static_cast<WORD>(dt.time().hour());
    st.wMinute = static_cast<WORD>(dt.time().minute());
    st.wSecond = static_cast<WORD>(dt.time().second());
    return st;
}

void CDateTimeDlg::OnOK()
{
    if (m_bBusy)
        return; // an OK while the service is still answering the first
    // The default service runs the event loop while it waits, so a second OK can arrive inside
    // this call. Both ways out must clear the flag, or the dialog would ignore OK from then on.
    m_bBusy = true;
    // Taken once before the call, so edits made while the service is answering change neither the
    // time sent nor the time logged.
    const SYSTEMTIME st = GetPickedTime();
    ITimeService* service = m_pService ? m_pService : &m_system;
    std::string error;
    if (!service->SetLocalTime(st, error)) {
        CKxLogger::Log(0, KX_ERROR, this, "CDateTimeDlg::OnOK", "SetLocalTime failed: %s", error.c_str());
        m_pError->setText(QStringLiteral("The clock was not set: ") + QString::fromStdString(error));
        m_pError->show();
        // The text wraps at the dialog's width; the dialog grows to hold all its rows.
        layout()->activate();
        // Measured after activate() so that the label just shown counts. The dialog only grows: at
        // height 120 with 150 needed it becomes 150, and a taller one is left alone.
        const int needed = layout()->totalHeightForWidth(width());
        if (height() < needed)
            resize(width(), needed);
        m_bBusy = false;
        return;
    }
    // Day first, as the head of every log line reads.
    CKxLogger::Log(2, KX_INFO, this, "CDateTimeDlg::OnOK", "Clock set to %02u/%02u/%04u %02u:%02u:%02u", st.wDay,
                   st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond);
    m_bBusy = false;
    accept();
}
