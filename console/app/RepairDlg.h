// Progress of the full system repair: about ten seconds while the sensors reset.
#pragma once

#include "console/dialogs/ModalDlg.h"

#include <QTimer>

class QProgressBar;

class CRepairDlg : public CModalDlg
{
public:
    explicit CRepairDlg(QWidget* parent = nullptr);
    void OnInitDialog() override;
    // Every 100 ms: one step; the tick after 100 ends the dialog with OK.
    void OnTimer();
    int GetPos() const;
    QTimer& Timer() { return m_timer; }

private:
    QProgressBar* m_pBar;
    QTimer m_timer;
};
