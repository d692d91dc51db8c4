/*
 * Carries camera commands down and camera reports up. The Cmd methods pack their arguments into a
 * PTZEVENT and hand it to PushCommand, so the camera's answer is not part of their result. The
 * Report methods pass what the device learned to the current owner and do nothing while there is
 * none.
 */
#include "devices/DevicePTZ.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace {

CDevicePTZ::PTZEVENT Command(uint8_t code)
{
    CDevicePTZ::PTZEVENT ev;
    ev.code = code;
    return ev;
}

} // namespace

CDevicePTZ::CDevicePTZ()
{
    CKxLogger::Log(4, KX_INFO, this, "CDevicePTZ::CDevicePTZ", "%s", "");
}

CDevicePTZ::~CDevicePTZ()
{
    CKxLogger::Log(4, KX_INFO, this, "CDevicePTZ::~CDevicePTZ", "%s", "");
}

CDevicePTZ::PTZEVENT CDevicePTZ::Move(uint8_t code, double speed, int direction)
{
    PTZEVENT ev = Command(code);
    // Direction and speed travel separately, and neither is checked or clamped here.
    ev.i[0] = direction;
    ev.d[1] = speed;
    return ev;
}

int CDevicePTZ::CmdInit() { return PushCommand(Command(PTZC_INIT)); }
int CDevicePTZ::CmdReset() { return PushCommand(Command(PTZC_RESET)); }

int CDevicePTZ::CmdSetPTZ(double pan, double tilt, double zoom)
{
    PTZEVENT ev = Command(PTZC_SET_PTZ);
    ev.d[0] = pan;
    ev.d[1] = tilt;
    ev.d[2] = zoom;
    return PushCommand(ev);
}

int CDevicePTZ::CmdGetPTZ() { return PushCommand(Command(PTZC_GET_PTZ)); }
int CDevicePTZ::CmdGetDoplerHZ() { return PushCommand(Command(PTZC_GET_DOPLER_HZ)); }

int CDevicePTZ::CmdDopler(int on, double param1, int param2)
{
    PTZEVENT ev = Command(PTZC_DOPLER);
    // Each argument has its own slot number across both arrays: CmdDopler(1, 2.5, 3) gives i[0] =
    // 1, d[1] = 2.5, i[2] = 3. Whoever serves the event must read the same array and index.
    ev.i[0] = on;
    ev.d[1] = param1;
    ev.i[2] = param2;
    return PushCommand(ev);
}

int CDevicePTZ::CmdPan(double speed, int direction) { return PushCommand(Move(PTZC_PAN, speed, direction)); }
int CDevicePTZ::CmdTilt(double speed, int direction) { return PushCommand(Move(PTZC_TILT, speed, direction)); }
int CDevicePTZ::CmdZoom(double speed, int direction) { return PushCommand(Move(PTZC_ZOOM, speed, direction)); }

int CDevicePTZ::CmdIris(double value)
{
    PTZEVENT ev = Command(PTZC_IRIS);
    ev.d[0] = value;
    return PushCommand(ev);
}

int CDevicePTZ::CmdWiper(int on)
{
    PTZEVENT ev = Command(PTZC_WIPER);
    ev.i[0] = on;
    return PushCommand(ev);
}

void CDevicePTZ::ReportPosition(double pan, double tilt, double zoom)
{
    // Loaded once into a local, so the test and the call use the same owner even if it is replaced
    // in between; this does not keep the owner alive.
    if (IDevicePTZOwner* owner = m_pOwner.load())
        owner->OnPosition(pan, tilt, zoom);
}

void CDevicePTZ::ReportDoplerSectors(const DOPLER_MASK* sectors)
{
    IDevicePTZOwner* owner = m_pOwner.load();
    // The owner takes a reference, so null sectors must stop here.
    if (owner && sectors)
        owner->OnDoplerSectors(*sectors);
}

void CDevicePTZ::ReportDoplerAlarm(const int* alarm)
{
    IDevicePTZOwner* owner = m_pOwner.load();
    // Passed on as a bare pointer without a length, so both sides must agree on how many ints it
    // holds.
    if (owner && alarm)
        owner->OnDoplerAlarm(alarm);
}

void CDevicePTZ::ReportDoplerReply(const int* reply)
{
    IDevicePTZOwner* owner = m_pOwner.load();
    if (owner && reply)
        owner->OnDoplerReply(reply);
}

void CDevicePTZ::ReportReady()
{
    if (IDevicePTZOwner* owner = m_pOwner.load())
        owner->OnReady();
}
