// What the small dialogs need of the site model; the console's sensor array implements
// it, so the dialogs never reach into the sensors themselves.
#pragma once

#include <string>

class CEventQueue;
class CSocket;

class IDialogSite
{
public:
    virtual ~IDialogSite() = default;

    virtual int GetSensorCount() const = 0;
    virtual std::string GetSensorName(int index) const = 0;
    // A KXS sensor (kind 2) that is not on a multi-drop line in spy mode.
    virtual bool IsResettableKxs(int index) const = 0;
    // Clears one sensor, or all of them for -1.
    virtual void Reset(int index) = 0;
    // A reset (not a restart) of a KXS sensor's device.
    virtual void CmdResetKxs(int index) = 0;

    virtual int GetZoneCount() const = 0;
    virtual std::string GetZoneName(int zone) const = 0;
    virtual bool GetZoneSound(int zone) const = 0;
    virtual void SetZoneSound(int zone, bool sound) = 0;

    // The lines of the site, in the site's order.
    virtual int GetSocketCount() const = 0;
    virtual CSocket* GetSocket(int index) const = 0;

    // The application queue.
    virtual CEventQueue* GetEventQueue() = 0;
};

// Dialog results, as the main dialog's commands test them.
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
