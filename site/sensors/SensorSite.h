// What a sensor needs of the site above and beside it: the sensor array that owns it and
// the property pane that shows it. The array and the panes implement these.
#pragma once

class CEventQueue;
class CSensor;

class ISensorSite
{
public:
    virtual ~ISensorSite() = default;
    // The application event queue.
    virtual CEventQueue* GetEventQueue() = 0;
    // A sensor's picture changed: the report engine stores a new map picture.
    virtual void SetModified() = 0;
};

class ISensorPropertyWnd
{
public:
    virtual ~ISensorPropertyWnd() = default;
    // Repaints the pane from the sensor it shows.
    virtual void UpdateSensorProperty(CSensor* sensor) = 0;
};
