// A site for the dialogs: named sensors (some resettable KXS), zones, lines and a queue.
#pragma once

#include "console/dialogs/DialogSite.h"
#include "devices/Socket.h"
#include "site/events/Event.h"

#include <memory>
#include <string>
#include <vector>

// A line without traffic: Run and Stop only return 1, so the name, speed and counters read through
// CSocket are exactly those a test has set.
class FakeLine : public CSocket
{
public:
    FakeLine(const std::string& name, int speed, int64_t failures, int64_t successes)
    {
        SetName(name);
        SetSpeed(speed);
        m_nFailure = failures;
        m_nSuccess = successes;
    }
    int Run() override { return 1; }
    int Stop() override { return 1; }
    // Replaces both totals instead of adding to them: after Count(1, 7) the line holds 1 failure
    // and 7 successes, whatever stood there before.
    void Count(int64_t failures, int64_t successes)
    {
        m_nFailure = failures;
        m_nSuccess = successes;
    }
};

// Answers from public vectors that a test may edit. An index is used unchecked, so it must lie
// from 0 to below the matching count. Reset commands change no sensor; their indices are kept in
// call order.
class FakeDialogSite : public IDialogSite
{
public:
    struct Sensor
    {
        std::string name;
        bool kxs = false;
    };
    // The flag, not the name, decides what is resettable: "KXS spy" has the prefix but not the
    // flag, so only indices 0 and 3 qualify.
    std::vector<Sensor> sensors = {{"KXS 1", true}, {"Gate", false}, {"KXS spy", false}, {"KXS 2", true}};
    std::vector<std::pair<std::string, bool>> zones = {{"North", true}, {"South", false}};
    // The site owns the lines, and GetSocket lends a pointer that is good only while its line
    // stays in this vector.
    std::vector<std::unique_ptr<FakeLine>> lines;
    std::vector<int> resets;
    std::vector<int> kxsResets;
    CEventQueue queue{16};

    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    std::string GetSensorName(int i) const override { return sensors[static_cast<size_t>(i)].name; }
    bool IsResettableKxs(int i) const override { return sensors[static_cast<size_t>(i)].kxs; }
    void Reset(int i) override { resets.push_back(i); }
    void CmdResetKxs(int i) override { kxsResets.push_back(i); }
    int GetZoneCount() const override { return static_cast<int>(zones.size()); }
    std::string GetZoneName(int z) const override { return zones[static_cast<size_t>(z)].first; }
    bool GetZoneSound(int z) const override { return zones[static_cast<size_t>(z)].second; }
    void SetZoneSound(int z, bool s) override { zones[static_cast<size_t>(z)].second = s; }
    int GetSocketCount() const override { return static_cast<int>(lines.size()); }
    CSocket* GetSocket(int i) const override { return lines[static_cast<size_t>(i)].get(); }
    CEventQueue* GetEventQueue() override { return &queue; }

    // The one record the dialog posted.
    bool PopOne(EVENT& ev) { return queue.Pop(&ev) == 1 && queue.GetCount() == 0; }
};
