/*
 * Turns a set of digital contacts into one sensor state. The periodic check drains each contact's
 * changes, posts alarm and secure events that carry the stored camera position, raises the sensor
 * to the highest contact state and passes the result to the output links. A reset, also reached by
 * input commands 0 and 1, clears the latches and works the state out again.
 */
#include "site/sensors/SensorDC.h"

#include "core/base/KxLogger.h"

#include <algorithm>

KX_BUILD_STAMP();

CSensorDC::CSensorDC()
{
    m_nKind = KIND_DC;
    CKxLogger::Log(4, KX_INFO, this, "CSensorDC::CSensorDC", "%s", "");
}

CSensorDC::~CSensorDC()
{
    CKxLogger::Log(4, KX_INFO, this, "CSensorDC::~CSensorDC", "%s", "");
}

void CSensorDC::SetCameraPosition(double pan, double tilt, double zoom)
{
    m_camera.pan = pan;
    m_camera.tilt = tilt;
    m_camera.zoom = zoom;
}

void CSensorDC::CheckState()
{
    const CCheckStamp stamp(*this);
    int max = 0;
    for (int i = 0; i < m_contacts.GetCount(); ++i) {
        CDirectInput* contact = m_contacts.GetAt(i);
        if (!contact)
            continue;
        // Runs until Poll reports nothing more, so several changes between two checks are posted
        // one by one, each with the state of its own step.
        while (contact->Poll()) {
            const int s = contact->GetState();
            // A disabled sensor drains its contacts but posts nothing.
            if (!IsEnabled() || (s != STATE_NORMAL && s != STATE_SEND_ALARM))
                continue;
            const double payload[3] = {m_camera.pan, m_camera.tilt, m_camera.zoom};
            // Contacts are counted from 1 in decimal (c10 and on for large boards).
            PostEvent(s == STATE_SEND_ALARM ? EVENT_SENSOR_ALARM : EVENT_SENSOR_SECURE, StateColor(s, 0), this,
                      FormatText("%s c%d %s", GetName().c_str(), i + 1, StateName(s)), payload, sizeof payload);
        }
        const int s = contact->GetState();
        if (s > max) {
            max = s;
            if (IsEnabled())
                SetState(s);
        }
    }
    const int state = GetState();
    // Each check drives all four links, on for the matching state and off for the rest, so leaving
    // a state switches its output off without remembering the old one.
    OnEvent(0, state == STATE_SEND_ALARM);
    OnEvent(1, state == STATE_ALARM_DISAPPEARED);
    OnEvent(3, state == STATE_NOT_RESPONSE);
    OnEvent(2, state == STATE_NORMAL);
}

void CSensorDC::Reset()
{
    // Comes before the contact states are read below, or a latched alarm would be taken as the new
    // state.
    m_contacts.ResetLatches();
    if (!IsEnabled()) {
        CSensor::Reset(); // stays disabled
        return;
    }
    int max = 0;
    for (int i = 0; i < m_contacts.GetCount(); ++i)
        if (const CDirectInput* c = m_contacts.GetAt(i))
            max = std::max(max, c->GetState());
    SetState(max);
}

void CSensorDC::OnCommand(int command, int on)
{
    if ((command == 0 || command == 1) && on)
        Reset();
}
