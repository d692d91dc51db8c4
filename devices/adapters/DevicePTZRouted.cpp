/*
 * Turns one queued PTZ record into a driver message, with fractions sent as whole percents and
 * angles as whole degrees. True means the message's builder returned non-zero; a code without a
 * case here gives false and leaves msg untouched.
 */
#include "devices/adapters/DevicePTZRouted.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

bool CDevicePTZRouted::BuildRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg)
{
    switch (ev.code) {
    case PTZC_SET_PTZ: return msg.BuildCmdSetPTZ(Degrees(ev.Pan()), Degrees(ev.Tilt()), Percent(ev.Zoom())) != 0;
    case PTZC_GET_PTZ: return msg.BuildCmdGetPTZ() != 0;
    case PTZC_PAN:
        // A stop ignores the record's speed: a leftover 0.5 goes out as 0, not 50.
        return msg.BuildCmdMovePan(ev.Direction() == PTZ_PAN_RIGHT ? 1 : 0,
                                   ev.Direction() == PTZ_PAN_STOP ? 0 : Percent(ev.Speed())) != 0;
    case PTZC_TILT:
        return msg.BuildCmdMoveTilt(ev.Direction() == PTZ_TILT_UP ? 1 : 0,
                                    ev.Direction() == PTZ_TILT_STOP ? 0 : Percent(ev.Speed())) != 0;
    case PTZC_ZOOM:
        return msg.BuildCmdMoveZoom(ev.Direction() == PTZ_ZOOM_FAR ? 1 : 0,
                                    ev.Direction() == PTZ_ZOOM_STOP ? 0 : Percent(ev.Speed())) != 0;
    case PTZC_IRIS: return msg.BuildCmdSetIris(Percent(ev.Iris())) != 0;
    default: return false;
    }
}
