// The Options dialog (caption "Settings") over a copy of the option record: fonts,
// the video caption colour, the external alarm output, capture zoom, report storage
// and the KXS auto reset.
#pragma once

#include "site/settings/Settings.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class CSettingsDlg : public QDialog
{
public:
    // Persists the record after OK; FALSE when it could not be stored.
    using SaveFn = std::function<BOOL(const SETTINGS_DATA&)>;

    explicit CSettingsDlg(QWidget* parent = nullptr);

    // Runs the dialog on a copy of site. OK: the copy goes back into site, save runs
    // (a failure is logged), 1. Anything else: site is unchanged, 2.
    int Edit(SETTINGS_DATA& site, const SaveFn& save = SaveFn());

    // Fills the controls from the record (the dialog's start).
    void Load(const SETTINGS_DATA& data);
    // The dialog's record; after OK it holds the controls' values.
    const SETTINGS_DATA& GetData() const { return m_data; }

    // Where the port list comes from; by default the logger's ini file and the
    // system's tty class.
    void SetPortSources(std::string iniPath, std::string sysTty);

    // OK: the controls into the record.
    void accept() override;

    static constexpr int kDaysMax = 1000;
    static constexpr int kMinutesMax = 1000;

private:
    void EnableAlarmControls();
    void ChooseFont(LOGFONTA& font, QLabel* sample, const char* title);
    void ChooseColor();
    void ShowFont(QLabel* sample, const LOGFONTA& font);
    void ShowColor();

    SETTINGS_DATA m_data;
    std::string m_portIni;
    std::string m_sysTty = "/sys/class/tty";

    QLabel* m_videoFont = nullptr;
    QLabel* m_eventFont = nullptr;
    QLabel* m_color = nullptr;
    QCheckBox* m_alarm = nullptr;
    QComboBox* m_port = nullptr;
    QCheckBox* m_rts = nullptr;
    QCheckBox* m_rtsNc = nullptr;
    QCheckBox* m_dtr = nullptr;
    QCheckBox* m_dtrNc = nullptr;
    QSpinBox* m_zoom = nullptr;
    QSpinBox* m_days = nullptr;
    QCheckBox* m_autoReset = nullptr;
    QSpinBox* m_minutes = nullptr;
};
