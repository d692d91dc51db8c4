// Clear (one sensor or all, with a reason that goes into the event list and the report)
// and KXS maintenance (a hardware reset of one KXS sensor or all).
#pragma once

#include "console/dialogs/ModalDlg.h"

#include <string>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;

class CResetDlg : public CModalDlg
{
public:
    enum Reason { REASON_INTRUSION = 0, REASON_WEATHER = 1, REASON_TECHNICAL = 2, REASON_OTHER = 3 };
    static constexpr int kMaxOther = 20;

    explicit CResetDlg(QWidget* parent = nullptr);
    void SetSensorArray(IDialogSite* site) { m_pSite = site; }

    // Lists every sensor, then "- ALL SENSORS -", which is selected. DoModal ends with
    // IDOK when all sensors were cleared, IDCANCEL otherwise (also for one sensor).
    void OnInitDialog() override;
    void OnOK();

    // The listed text: the sensor's name or "full" for all, by the reason.
    static std::string ClearText(const std::string& who, int reason, const std::string& other);

    QComboBox* SensorCombo() const { return m_pCombo; }
    QButtonGroup* ReasonGroup() const { return m_pReasons; }
    QLineEdit* OtherEdit() const { return m_pOther; }
    int GetReason() const { return m_nReason; }

private:
    void OnReason();

    IDialogSite* m_pSite = nullptr;
    int m_nReason = REASON_INTRUSION;
    std::string m_other;
    QComboBox* m_pCombo;
    QButtonGroup* m_pReasons;
    QLineEdit* m_pOther;
};

class CResetKxsDlg : public CModalDlg
{
public:
    explicit CResetKxsDlg(QWidget* parent = nullptr);
    void SetSensorArray(IDialogSite* site) { m_pSite = site; }

    void OnInitDialog() override;
    void OnReset();

    static std::string ResetText(const std::string& who);

    QComboBox* SensorCombo() const { return m_pCombo; }
    QPushButton* ResetButton() const { return m_pReset; }

private:
    IDialogSite* m_pSite = nullptr;
    QComboBox* m_pCombo;
    QPushButton* m_pReset;
};
