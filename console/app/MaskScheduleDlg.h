// The hidden-zone schedule's editor: the planned switches as a list, and one entry's
// sensor, days, time and zones to add, replace or remove.
#pragma once

#include "schedule/KxMaskSchedule.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QListWidget;
class QTimeEdit;

class CKxMaskScheduleDlg : public QDialog
{
public:
    CKxMaskScheduleDlg(CKxMaskSchedule& schedule, std::vector<CKxMaskScheduleKxs> sensors, QWidget* parent = nullptr);

    // The entry the fields describe; false without a sensor.
    bool GetEntry(MASK_ENTRY& entry) const;
    void ShowEntry(const MASK_ENTRY& entry);
    void OnAdd();
    void OnReplace();
    void OnRemove();
    // "Sun Mon ... 07:30 name: 1 on, 3 off".
    static QString EntryText(const MASK_ENTRY& entry);

    QListWidget* List() const { return m_pList; }
    QComboBox* SensorCombo() const { return m_pSensor; }
    QCheckBox* DayBox(int day) const { return m_pDays[day]; }
    QCheckBox* ZoneBox(int zone) const { return m_pZones[zone]; }
    QTimeEdit* TimeEdit() const { return m_pTime; }

private:
    void Fill();

    CKxMaskSchedule& m_schedule;
    std::vector<CKxMaskScheduleKxs> m_sensors;
    QListWidget* m_pList;
    QComboBox* m_pSensor;
    QCheckBox* m_pDays[7];
    QTimeEdit* m_pTime;
    QCheckBox* m_pZones[KX_MASK_ZONES];
};
