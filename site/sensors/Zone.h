// The sensors that share a zone index: the zone shows their most urgent state, passes
// enable and reset on to them, and says whether their alarms sound.
#pragma once

#include "site/sensors/Visual.h"

#include <map>
#include <vector>

class CSensor;
class ISensorSite;

// What the zone is built from: the site's sensors in list order.
class ISensorList
{
public:
    virtual ~ISensorList() = default;
    virtual int GetSensorCount() const = 0;
    virtual CSensor* GetSensor(int index) const = 0;
};

class CZone : public CVisual
{
public:
    CZone();
    ~CZone() override;

    // Members: every sensor of the list with that zone index, in list order. Returns 1.
    int Build(const ISensorList& sensors, int zoneIndex);
    // The highest member state (0 without members), stored directly.
    void UpdateState();
    // A member's state changed: the zone's follows without a look at every member (a
    // tick in which thousands change stays linear).
    void OnMemberState(int before, int after);
    void Enable(BOOL on) override;
    void Reset() override;
    // Draws nothing: TRUE.
    BOOL DrawMark(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom, BOOL blink,
                  BOOL withName, RECT* out) override;

    void SetSensorArray(ISensorSite* site) { m_pSite = site; }
    int GetZoneIndex() const { return m_nZoneIndex; }
    int GetSound() const { return m_nSound; }
    void SetSound(int sound) { m_nSound = sound; }
    int GetMemberCount() const { return static_cast<int>(m_members.size()); }
    CSensor* GetMember(int i) const { return i >= 0 && i < GetMemberCount() ? m_members[static_cast<size_t>(i)] : nullptr; }
    double GetMinX() const { return m_dMinX; }
    double GetMinY() const { return m_dMinY; }
    double GetMaxX() const { return m_dMaxX; }
    double GetMaxY() const { return m_dMaxY; }

private:
    int m_nSound = 1;
    int m_nZoneIndex = -1;
    ISensorSite* m_pSite = nullptr;
    std::vector<CSensor*> m_members; // not owned
    std::map<int, int> m_counts;     // members by state; a state none has is no entry
    double m_dMinX = 0.0;
    double m_dMinY = 0.0;
    double m_dMaxX = 0.0;
    double m_dMaxY = 0.0;
};
