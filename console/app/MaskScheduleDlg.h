// The hidden-zone schedule's editor: the planned switches as a list, and one entry's
// sensor, days, time and zones to add, replace or remove.
#pragma once

#include "schedule/KxMaskSchedule.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimeEdit;

class CKxMaskScheduleDlg : public QDialog
{
public:
    CKxMaskScheduleDlg(CKxMaskSchedule& schedule, std::vector<CKxMaskScheduleKxs> sensors, QWidget* parent = nullptr);

    // The entry the fields describe; false without a sensor.
    bool GetEntry(MASK_ENTRY& entry) const;
    // Why the schedule cannot take the fields' entry; empty when it can.
    QString Refusal(const MASK_ENTRY& entry, bool adding) const;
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
    QPushButton* AddButton() const { return m_pAdd; }
    QPushButton* ReplaceButton() const { return m_pReplace; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    // The line under the fields that tells why an entry was refused.
    QLabel* ErrorLabel() const { return m_pError; }
    // The highlighted row, -1 with none.
    int SelectedRow() const;

private:
    void Fill();
    void OnSelectionChanged();
    // Shows and logs why the fields' entry was refused; false when it was not.
    bool Refuse(const MASK_ENTRY& entry, bool adding, const char* function);
    // Holds a shown refusal against the fields as they are now.
    void Recheck();

    CKxMaskSchedule& m_schedule;
    std::vector<CKxMaskScheduleKxs> m_sensors;
    QListWidget* m_pList;
    QComboBox* m_pSensor;
    QCheckBox* m_pDays[7];
    QTimeEdit* m_pTime;
    QCheckBox* m_pZones[KX_MASK_ZONES];
    QPushButton* m_pAdd;
    QPushButton* m_pReplace;
    QPushButton* m_pRemove;
    QLabel* m_pError;
    bool m_refusedAdding = false;
};
