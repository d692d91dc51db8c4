/*
 * Gathers the sensors of one zone index, counts them by state and takes the highest counted state
 * as its own. Build fills the members and the counts and must come first; later changes arrive
 * through OnMemberState, since UpdateState reads only the counts. Enable and Reset go to the
 * members before the zone's state is refreshed.
 */
#include "site/sensors/Zone.h"

#include "core/base/KxLogger.h"
#include "site/sensors/Sensor.h"

#include <algorithm>

KX_BUILD_STAMP();

CZone::CZone()
{
    m_nKind = KIND_ZONE;
    m_strName = "ZONE";
    CKxLogger::Log(4, KX_INFO, this, "CZone::CZone", "%s", "");
}

CZone::~CZone()
{
    // The members may be gone already: the array deletes its sensors in its own order.
    CKxLogger::Log(4, KX_INFO, this, "CZone::~CZone", "%s", "");
}

int CZone::Build(const ISensorList& sensors, int zoneIndex)
{
    // A former member is released only while it still points here; another zone may have taken it
    // since.
    for (CSensor* s : m_members)
        if (s && s->GetZone() == this)
            s->SetZone(nullptr);
    m_members.clear();
    m_counts.clear();
    m_nZoneIndex = zoneIndex;
    // The box starts inverted, so for positions from 0 to 1 the first member sets both ends;
    // without members it stays 1 to 0.
    m_dMinX = 1.0;
    m_dMinY = 1.0;
    m_dMaxX = 0.0;
    m_dMaxY = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    for (int i = 0; i < sensors.GetSensorCount(); ++i) {
        CSensor* s = sensors.GetSensor(i);
        if (!s || s->GetZoneIndex() != zoneIndex)
            continue;
        m_members.push_back(s);
        ++m_counts[s->GetState()];
        s->SetZone(this);
        sx += s->GetX();
        sy += s->GetY();
        m_dMinX = std::min(m_dMinX, s->GetX());
        m_dMinY = std::min(m_dMinY, s->GetY());
        m_dMaxX = std::max(m_dMaxX, s->GetX());
        m_dMaxY = std::max(m_dMaxY, s->GetY());
    }
    CVisual::SetState(STATE_UNKNOWN);
    const double n = static_cast<double>(m_members.size());
    SetPosition(n > 0 ? sx / n : 0.0, n > 0 ? sy / n : 0.0);
    return 1;
}

void CZone::UpdateState()
{
    const int highest = m_counts.empty() ? STATE_UNKNOWN : m_counts.rbegin()->first;
    CVisual::SetState(std::max<int>(STATE_UNKNOWN, highest));
}

void CZone::OnMemberState(int before, int after)
{
    // Erasing a count that reaches 0 keeps the map's last key the highest state in use.
    const auto it = m_counts.find(before);
    if (it != m_counts.end() && --it->second == 0)
        m_counts.erase(it);
    ++m_counts[after];
    UpdateState();
}

void CZone::Enable(BOOL on)
{
    m_bEnabled = on ? TRUE : FALSE;
    for (CSensor* s : m_members)
        s->Enable(on);
    UpdateState();
}

void CZone::Reset()
{
    for (CSensor* s : m_members)
        s->Reset();
    UpdateState();
}

BOOL CZone::DrawMark(QPainter*, const RECT&, const SIZE&, const CKxDPoint&, double, BOOL, BOOL, RECT*)
{
    return TRUE;
}
