// The PTZ facet as the adapters carry it. An adapter is also its make's driver, and
// both sides have commands of the same name and signature (CmdGetPTZ, CmdWiper): one
// override in the adapter would serve the camera model and the driver at once. Here
// the facet's commands are final and end in hooks of their own names instead.
#pragma once

#include "devices/DevicePTZ.h"
#include "drivers/ptz/base/KxNetMessagePTZ.h"

#include <cmath>

class CDevicePTZRouted : public CDevicePTZ
{
public:
    int CmdInit() final { return Commanded(PTZC_INIT, CDevicePTZ::CmdInit()); }
    int CmdReset() final { return Commanded(PTZC_RESET, CDevicePTZ::CmdReset()); }
    int CmdSetPTZ(double pan, double tilt, double zoom) final
    {
        return Commanded(PTZC_SET_PTZ, CDevicePTZ::CmdSetPTZ(pan, tilt, zoom));
    }
    int CmdGetPTZ() final { return Commanded(PTZC_GET_PTZ, CDevicePTZ::CmdGetPTZ()); }
    int CmdGetDoplerHZ() final { return Commanded(PTZC_GET_DOPLER_HZ, CDevicePTZ::CmdGetDoplerHZ()); }
    int CmdDopler(int on, double param1, int param2) final
    {
        return Commanded(PTZC_DOPLER, CDevicePTZ::CmdDopler(on, param1, param2));
    }
    int CmdPan(double speed, int direction) final { return Commanded(PTZC_PAN, CDevicePTZ::CmdPan(speed, direction)); }
    int CmdTilt(double speed, int direction) final { return Commanded(PTZC_TILT, CDevicePTZ::CmdTilt(speed, direction)); }
    int CmdZoom(double speed, int direction) final { return Commanded(PTZC_ZOOM, CDevicePTZ::CmdZoom(speed, direction)); }
    int CmdIris(double value) final { return Commanded(PTZC_IRIS, CDevicePTZ::CmdIris(value)); }
    int CmdWiper(int on) final { return OnWiper(on); }

    // A facet fraction (zoom, speed, iris) as the drivers' percent. The product is nudged
    // away from zero first: 0.29 x 100 is 28.999... in binary and must give 29.
    static int Percent(double fraction) { return static_cast<int>(fraction * 100.0 + std::copysign(1e-9, fraction)); }
    // Angles go to the drivers as whole degrees, truncated toward zero.
    static int Degrees(double angle) { return static_cast<int>(angle); }
    // The request of a record every make serves (codes 2 to 7) into msg; false for the
    // other codes. A move's direction is 1 for right, up and far; a stop has speed 0.
    static bool BuildRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg);

protected:
    // After the base queued the command (pushed 1) or a full queue dropped it (0); the
    // result goes back to the caller, so a dropped command is never reported queued.
    virtual int Commanded(int code, int pushed)
    {
        (void)code;
        return pushed;
    }
    // The wiper: queued like the others unless a device answers it at once.
    virtual int OnWiper(int on) { return Commanded(PTZC_WIPER, CDevicePTZ::CmdWiper(on)); }
};
