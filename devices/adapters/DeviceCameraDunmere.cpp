/*
 * Maps the two Doppler commands to driver messages and hands the radar's answers to the camera
 * model. BuildMakeRequest fills the message for a queued command, and ReportMakeEvent unpacks the
 * reply that comes back.
 */
#include "devices/adapters/DeviceCameraDunmere.h"

KX_BUILD_STAMP();

CDeviceCameraDunmere::CDeviceCameraDunmere() : CDeviceCameraT("CDeviceCameraDunmere", DEVICE_KIND_CAMERA_PTZ) {}

CDeviceCameraDunmere::~CDeviceCameraDunmere()
{
    Destroying();
}

bool CDeviceCameraDunmere::BuildMakeRequest(const PTZEVENT& ev, CKxNetMessageDopler& msg)
{
    if (ev.code == PTZC_GET_DOPLER_HZ)
        return msg.BuildCmdGetDoplerMask() != 0;
    if (ev.code == PTZC_DOPLER)
        return msg.BuildCmdSetDopler(ev.On(), static_cast<int>(ev.DoplerParam1()), ev.DoplerParam2()) != 0;
    return false;
}

// True means the code belongs to the radar, even when its payload can't be read: nothing is
// reported then, but the event still counts as handled.
bool CDeviceCameraDunmere::ReportMakeEvent(const CKxNetMessageDopler& msg)
{
    switch (msg.GetCode()) {
    case EVT_GET_DOPLER_MASK: {
        DOPLER_MASK mask;
        if (msg.GetDoplerMask(mask))
            ReportDoplerSectors(&mask);
        return true;
    }
    case EVT_SET_DOPLER:
    case EVT_GET_DOPLER: {
        int reply[3] = {0, 0, 0};
        if (msg.GetDopler(reply[0], reply[1], reply[2]))
            ReportDoplerReply(reply);
        return true;
    }
    case EVT_DOPLER_ALARM: {
        int alarm[2] = {0, 0};
        if (msg.GetDoplerAlarm(alarm[0], alarm[1]))
            ReportDoplerAlarm(alarm);
        return true;
    }
    default:
        return false;
    }
}
