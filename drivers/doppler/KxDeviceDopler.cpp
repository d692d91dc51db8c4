/*
 * Posts the Doppler commands and keeps their arguments in members, which change only once
 * PostCommand has accepted the command, so a refused call leaves the earlier values in place.
 */
#include "drivers/doppler/KxDeviceDopler.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxDeviceDopler::CmdSetDopler(int on, int parameter1, int parameter2)
{
    if (!PostCommand(CMD_SET_DOPLER)) return 0;
    m_nDoplerOn = on;
    m_nDoplerParameter1 = parameter1;
    m_nDoplerParameter2 = parameter2;
    return 1;
}

int CKxDeviceDopler::CmdGetDopler() { return PostCommand(CMD_GET_DOPLER); }

int CKxDeviceDopler::CmdSetDoplerMask(const DOPLER_MASK& mask)
{
    // The record holds 8 sectors; a larger count would send sectors that are not there.
    if (mask.count > KX_DOPLER_MAX_SECTORS) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceDopler::CmdSetDoplerMask", "sector count %d above %d refused",
                       mask.count, KX_DOPLER_MAX_SECTORS);
        return 0;
    }
    if (!PostCommand(CMD_SET_DOPLER_MASK)) return 0;
    // The record is copied whole, with the sectors beyond count, so the caller's mask need not
    // outlive the call.
    m_doplerMask = mask;
    return 1;
}

int CKxDeviceDopler::CmdGetDoplerMask() { return PostCommand(CMD_GET_DOPLER_MASK); }
