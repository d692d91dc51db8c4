/*
 * A small form over a report that the dialog does not own: it is filled from the report once, in
 * the constructor, and nothing reaches the report until accept writes the days back. Cancel goes
 * straight to QDialog::reject and so leaves the report as it was.
 */
#include "console/report/ReportSetupDlg.h"

#include "core/base/KxLogger.h"
#include "report/KxReport.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

KX_BUILD_STAMP();

CReportSetupDlg::CReportSetupDlg(CKxReport* report, QWidget* parent)
    : QDialog(parent)
    , m_pReport(report)
{
    setWindowTitle(QStringLiteral("Report settings"));
    m_pDays = new QSpinBox(this);
    m_pDays->setRange(0, kMaxDays);
    m_pDays->setSpecialValueText(QStringLiteral("no limit"));
    m_pDays->setSuffix(QStringLiteral(" days"));
    // The range has to be set before the value: a new spin box ends at 99 and setValue clamps, so
    // a stored 365 would show as 99.
    m_pDays->setValue(m_pReport ? m_pReport->GetMaxStoreTime() : 0);
    const std::string path = m_pReport ? m_pReport->GetStorePath() : std::string();
    m_pFolder = new QLabel(path.empty() ? QStringLiteral("(not open)") : QString::fromStdString(path), this);
    m_pFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Keep events"), m_pDays);
    form->addRow(QStringLiteral("Store"), m_pFolder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CReportSetupDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CReportSetupDlg::accept()
{
    // Without a report OK still closes the dialog, there is just nothing to write to.
    if (m_pReport) {
        m_pReport->SetMaxStoreTime(m_pDays->value());
        CKxLogger::Log(4, KX_INFO, this, "CReportSetupDlg::OnOK", "Storage time %d days", m_pDays->value());
    }
    QDialog::accept();
}
