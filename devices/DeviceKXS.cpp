/*
 * Turns each sensor request into a KXSEVENT that carries its code and just the fields this code
 * needs, then moves it into the command queue. The result tells whether the command was queued,
 * not whether the sensor carried it out.
 */
#include "devices/DeviceKXS.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace {

CDeviceKXS::KXSEVENT Command(uint8_t code)
{
    CDeviceKXS::KXSEVENT ev;
    ev.code = code;
    return ev;
}

} // namespace

CDeviceKXS::CDeviceKXS()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceKXS::CDeviceKXS", "%s", "");
}

CDeviceKXS::~CDeviceKXS()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceKXS::~CDeviceKXS", "%s", "");
}

int CDeviceKXS::CmdReset()
{
    return PushCommand(Command(KXSC_RESET));
}

int CDeviceKXS::CmdRestart()
{
    return PushCommand(Command(KXSC_RESTART));
}

int CDeviceKXS::CmdEnable(int on)
{
    KXSEVENT ev = Command(KXSC_ENABLE);
    ev.arg1 = on;
    return PushCommand(std::move(ev));
}

int CDeviceKXS::CmdGetHzData()
{
    return PushCommand(Command(KXSC_GET_HZ));
}

int CDeviceKXS::CmdSetHzData(const KXS_HZ_ARRAY& zones)
{
    KXSEVENT ev = Command(KXSC_SET_HZ);
    // Copied into the event, so the caller may change or drop its zones once this returns.
    ev.hz = zones;
    return PushCommand(std::move(ev));
}

int CDeviceKXS::CmdGetCalibrationTable(int index)
{
    KXSEVENT ev = Command(KXSC_GET_CT);
    // Only the index is filled in; the rest of the table stays as constructed.
    ev.table.nIndex = index;
    return PushCommand(std::move(ev));
}

int CDeviceKXS::CmdSetCalibrationTable(const KXS_CALIBRATION_TABLE& table)
{
    KXSEVENT ev = Command(KXSC_SET_CT);
    ev.table = table;
    return PushCommand(std::move(ev));
}
