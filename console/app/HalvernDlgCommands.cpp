// CHalvernDlg's commands: the menu's and the keys' handlers and the supervisor check before them.
#include "console/app/HalvernDlg.h"

#include "console/alert/AlarmSounder.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSite.h"
#include "console/app/MaskScheduleDlg.h"
#include "console/dialogs/DateTimeDlg.h"
#include "console/dialogs/ResetDlg.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/StatisticDlg.h"
#include "console/report/Report.h"
#include "console/ui/EventWnd.h"
#include "console/ui/SettingsDlg.h"
#include "core/base/KxLogger.h"
#include "schedule/MaskSchedule.h"

#include <cstring>

// Runs the console's commands; BuildMenu ties menu items and keys to these handlers. Most follow
// one path: return if the part they need is missing, ask for the supervisor, open a dialog and act
// on its result. The missing-part test comes first, so nobody is asked for a password for a
// command that cannot run. Clear, mute, operator change, video settings and about skip the
// supervisor check.
KX_BUILD_STAMP();

BOOL CHalvernDlg::CheckSupervisor()
{
    // Without a logon dialog the answer is FALSE, so every command guarded by this check is
    // refused. OnCancel asks it too once the console has started.
    return m_pLogon && m_pLogon->Logon(TRUE, FALSE, FALSE) == CAutorizationDlg::LOGON_ACCEPTED ? TRUE : FALSE;
}

void CHalvernDlg::OnClear()
{
    if (!m_pClear)
        return;
    if (RunModal("clear", m_pClear.get()) == 1) {
        if (m_pSounder)
            m_pSounder->AlarmOff();
        if (m_pump) {
            // Undoes OnMute, which leaves the pump's sound switched off.
            m_pump->SetSoundOn(TRUE);
            m_pump->ClearShown();
        }
        if (m_pReport)
            m_pReport->Reset();
        if (m_pSite)
            m_pSite->ResetPhone();
    }
    m_external.Set(FALSE);
}

void CHalvernDlg::OnReport()
{
    if (!m_pReport || !CheckSupervisor())
        return;
    // The hook gets no dialog here because the report runs its own; its result is not used.
    if (m_modalHook)
        m_modalHook("report", nullptr);
    else
        m_pReport->Dlg_DoModal(this);
}

void CHalvernDlg::OnStatistic()
{
    if (!m_pStatistic || !CheckSupervisor())
        return;
    RunModal("statistic", m_pStatistic.get());
}

void CHalvernDlg::OnMute()
{
    if (m_pump)
        m_pump->SetSoundOn(FALSE);
    if (m_pSounder)
        m_pSounder->AlarmOff();
}

void CHalvernDlg::OnChangeOperator()
{
    if (m_pLogon)
        m_pLogon->Logon(FALSE, TRUE, TRUE);
}

void CHalvernDlg::OnKxsReset()
{
    if (!m_pResetKxs || !CheckSupervisor())
        return;
    RunModal("kxsreset", m_pResetKxs.get());
}

void CHalvernDlg::OnDateTime()
{
    if (!CheckSupervisor())
        return;
    CDateTimeDlg dlg(this);
    RunModal("datetime", &dlg);
}

void CHalvernDlg::OnKxsHzSchedule()
{
    if (!m_pSchedule || !m_pSite || !CheckSupervisor())
        return;
    std::vector<CKxMaskScheduleKxs> list;
    for (int i = 0; i < m_pSite->GetSensorCount(); ++i) {
        if (!m_pSite->IsKxs(i))
            continue;
        CKxMaskScheduleKxs k;
        // The index is the sensor's place in the site, not in this list: if sensor 1 of 0 to 2 is
        // not a kxs, the list holds indexes 0 and 2.
        k.index = i;
        const std::string name = m_pSite->GetSensorName(i);
        // A name longer than KX_MASK_NAME - 1 characters is cut.
        std::strncpy(k.name, name.c_str(), KX_MASK_NAME - 1);
        list.push_back(k);
    }
    CKxMaskScheduleDlg dlg(*m_pSchedule, list, this);
    if (m_modalHook)
        m_modalHook("schedule", &dlg);
    else
        dlg.exec();
    m_pSchedule->SaveFile();
}

void CHalvernDlg::OnVideoSettings()
{
    if (m_pVideo)
        m_pVideo->EditSettings(this);
}

void CHalvernDlg::OnOptions()
{
    if (!m_pSite || !CheckSupervisor())
        return;
    CSettingsDlg dlg(this);
    int result;
    if (m_modalHook)
        result = m_modalHook("options", &dlg);
    else
        result = dlg.Edit(m_pSite->GetSettingsData(), [this](const SETTINGS_DATA&) {
            // The callback ignores its argument and saves through the site, whose own settings
            // data was handed to Edit.
            m_pSite->SaveSettings();
            return TRUE;
        });
    if (result != 1)
        return;
    if (m_pEventWnd)
        m_pEventWnd->UpdateFont();
    if (m_pVideo)
        m_pVideo->UpdateFonts();
    // The external alarm and the report store are given the accepted values here, so they change
    // without a restart.
    m_external.Reconfigure(&m_pSite->GetSettingsData());
    if (m_pReport)
        m_pReport->SetMaxStoreTime(m_pSite->GetSettingsData().reportDays);
}

void CHalvernDlg::OnPhoneCallList()
{
    if (!m_pSite || !CheckSupervisor())
        return;
    if (m_modalHook)
        m_modalHook("phone", nullptr);
    else
        m_pSite->EditPhoneList(this);
}

void CHalvernDlg::OnReportSettings()
{
    if (!m_pReport || !CheckSupervisor())
        return;
    if (m_modalHook)
        m_modalHook("reportsetup", nullptr);
    else
        m_pReport->DlgSetup_DoModal(this);
}

void CHalvernDlg::OnAbout()
{
    CAboutDlg dlg(this);
    RunModal("about", &dlg);
}

void CHalvernDlg::OnSoundSettings()
{
    if (!m_pSoundDlg || !CheckSupervisor())
        return;
    RunModal("sound", m_pSoundDlg.get());
}
