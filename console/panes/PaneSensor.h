// What the trouble list and the property panes need of a sensor, of the site and of the
// main dialog. The console's sensor array adapts its sensors to IPaneSensor.
#pragma once

#include "core/gui/KxGdi.h"

#include <string>

class CEventQueue;
class CPropertySensorWnd;
class QPainter;

class IPaneSensor
{
public:
    enum Kind { KIND_KXS = 2, KIND_DC = 4, KIND_TQM = 5 };

    virtual ~IPaneSensor() = default;
    virtual int GetKind() const = 0;
    virtual int GetState() const = 0; // 1: normally working
    virtual std::string GetName() const = 0;
    // The state colour for the blink phase.
    virtual COLORREF GetColor(BOOL blink) const = 0;
    // The unit-square map position.
    virtual double GetX() const = 0;
    virtual double GetY() const = 0;
    // Alarm pictures kept in the trouble list.
    virtual int GetImageCount() const = 0;
    // The sensor's own picture (KXS surface, dry-contact template, TQM picture)
    // stretched into rect.
    virtual void DrawPicture(QPainter* dc, const RECT& rect) = 0;
    // The pane that shows the sensor, or none; the sensor calls its OnSensorChanged.
    virtual void SetPropertyWnd(CPropertySensorWnd* pane) = 0;

    // KXS sensors.
    virtual bool IsOnline() const { return true; }
    virtual bool IsUploading() const { return false; }
    virtual int GetUploadProgress() const { return 0; }
    virtual int GetOperationMode() const { return 0; }
    virtual bool GetHZSwitch(int /*zone*/) const { return false; }
    virtual void SwitchHZ(int /*zone*/, bool /*on*/) {}

    // Dry-contact sensors: the inputs' positions as fractions of the picture.
    virtual int GetInputCount() const { return 0; }
    virtual bool GetInputPosition(int /*input*/, double& /*x*/, double& /*y*/) const { return false; }
    virtual COLORREF GetInputColor(int /*input*/, BOOL /*blink*/) const { return 0; }
};

class IPaneSite
{
public:
    virtual ~IPaneSite() = default;
    virtual int GetSensorCount() const = 0;
    virtual IPaneSensor* GetSensor(int index) const = 0;
    // The setup's trouble-list picture option: keep the first capture on show.
    virtual bool GetTroubleListOption() const = 0;
    virtual CEventQueue* GetEventQueue() = 0;
};

// The main dialog: bring a sensor to the screen (its WM_SENSOR_SHOW), and confirm a
// command that could hide the supervision.
class IPaneHost
{
public:
    virtual ~IPaneHost() = default;
    virtual void ShowSensor(IPaneSensor* sensor) = 0;
    virtual bool ConfirmSupervisor() = 0;
};
