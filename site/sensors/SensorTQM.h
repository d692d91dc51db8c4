// A TQM line sensor: the parent node of its TQM device in the device-object tree. The
// device routes alarms (with the distance along the line) and connection reports up to
// the sensor's node; CheckState takes them on the UI thread every 250 ms.
#pragma once

#include "core/net/KxNetMessage.h"
#include "core/net/KxNetObject.h"
#include "site/sensors/Sensor.h"
#include "site/views/SensorViews.h"

#include <cstdint>

class CSensorTQM : public CSensor, public CKxNetObject
{
public:
    static constexpr int64_t kAlarmHoldMs = 10000;

    CSensorTQM();
    ~CSensorTQM() override;

    // Links the device below the sensor's node, addresses the commands to it, then Reset.
    void SetDevice(CKxNetObject* device);
    // Sends the reset down to the device; the sensor is cleared only when it was sent.
    void Reset() override;
    // Reset, telling whether the command reached the device.
    BOOL ResetDevice();
    void CheckState() override;
    // Offline from the start: the next check times it out.
    void OnLineMissing() override { m_nOnline = 0; }

    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override;
    BOOL HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect) override;
    void OnUIMapDrawBackground(QPainter* dc, int x, int y, double pixelsPerUnit) override;

    void SetRange(double range);
    void SetDirection(double direction);
    double GetRange() const { return m_dRange; }
    double GetDirection() const { return m_dDirection; }
    double GetDistance() const { return m_dDistance; }
    int GetAlarmLatch() const { return m_nAlarmLatch; }
    int GetOnline() const { return m_nOnline; }
    CSurfaceTQM& GetView() { return m_view; }

private:
    POINT AlarmPoint(const POINT& p, double s) const;

    CKxNetMessage m_InMsg;
    CKxNetMessage m_OutMsg;
    int m_nAlarmLatch = 0;
    double m_dDistance = 0.0;
    double m_dRange = 150.0;
    double m_dDirection = 0.0;
    CSurfaceTQM m_view;
    int64_t m_nLastAlarmMs = 0;
    int m_nOnline = 1;
};
