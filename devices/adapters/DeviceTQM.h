// A TQM sensor on a multi-drop line: the device base joined with the TQM net device.
// The sensor object is the node's parent and talks to it only through messages.
#pragma once

#include "devices/Device.h"
#include "drivers/tqm/KxNetDeviceTQM.h"

class CDeviceTQM : public CDeviceMD, public CKxNetDeviceTQM
{
public:
    CDeviceTQM();
    // Waits for the line's transaction in progress, then leaves the line, before any
    // part of the device goes: the line never calls a half-destroyed device.
    ~CDeviceTQM() override;
};
