/*
 * Fills a progress bar by a timer alone, one step a tick, and closes itself when the bar is full.
 */
#include "console/app/RepairDlg.h"

#include "core/base/KxLogger.h"

#include <QProgressBar>
#include <QVBoxLayout>

KX_BUILD_STAMP();

CRepairDlg::CRepairDlg(QWidget* parent) : CModalDlg(parent)
{
    setWindowTitle("Full system repair");
    m_pBar = new QProgressBar;
    m_pBar->setMinimumWidth(320);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pBar);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // Counting starts on construction, so the bar and the timer must be set up by now.
    OnInitDialog();
}

void CRepairDlg::OnInitDialog()
{
    m_pBar->setRange(0, 100);
    m_pBar->setValue(0);
    m_timer.start();
}

void CRepairDlg::OnTimer()
{
    // The full bar stays for one more tick, which makes 101 ticks in all.
    if (m_pBar->value() >= 100) {
        m_timer.stop();
        accept();
        return;
    }
    m_pBar->setValue(m_pBar->value() + 1);
}

int CRepairDlg::GetPos() const
{
    return m_pBar->value();
}
