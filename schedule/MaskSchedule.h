// The console's side of the hidden-zone schedule: created and loaded at start-up,
// ticked first in every 250 ms step, saved when its editor closes; its switch requests
// become hidden-zone switches of the site's KXS sensors.
#pragma once

#include "platform/Clock.h"
#include "schedule/HiddenZoneSwitch.h"
#include "schedule/KxMaskSchedule.h"

#include <string>

class CMaskSchedule : public CKxMaskSchedule
{
public:
    static constexpr const char* kFileName = "ovra_hzmask.dat";

    // path: the schedule file (the site folder's "ovra_hzmask.dat" by default);
    // clock: the local time of the ticks (null: the process clock).
    explicit CMaskSchedule(std::string path = kFileName, plat::Clock* clock = nullptr);
    ~CMaskSchedule() override;

    // Keeps the owner; Create, then Load (a missing or refused file leaves the schedule
    // empty and the console starts normally).
    void Init(IKxHiddenZoneSensors* owner);
    int SaveFile();
    // Passes the local time to the schedule; never throws.
    void OnTimer();
    // For each zone whose apply flag is set, in zone order, switches it on the KXS
    // sensor at the request's index, when that sensor still has the request's name;
    // each switch is logged, one caught up at the start as such.
    void MaskSwitch(MASK_SWITCH* request) override;

    const std::string& GetPath() const { return m_path; }

private:
    IKxHiddenZoneSensors* m_owner = nullptr;
    std::string m_path;
    plat::Clock* m_clock;
};
