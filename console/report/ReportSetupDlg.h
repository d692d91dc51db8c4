// The report setup: how many days the store keeps events (0 keeps everything) and
// where it lies (the data folder's REPORT, not to be changed here).
#pragma once

#include <QDialog>

class CKxReport;
class QLabel;
class QSpinBox;

class CReportSetupDlg : public QDialog
{
public:
    CReportSetupDlg(CKxReport* report, QWidget* parent = nullptr);

    QSpinBox* DaysSpin() const { return m_pDays; }
    QLabel* FolderLabel() const { return m_pFolder; }
    void accept() override;

    static constexpr int kMaxDays = 1000;

private:
    CKxReport* m_pReport;
    QSpinBox* m_pDays;
    QLabel* m_pFolder;
};
