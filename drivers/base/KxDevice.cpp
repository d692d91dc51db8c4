/*
 * Passes one command code at a time through a slot that stays shut until SetReady.
 */
#include "drivers/base/KxDevice.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxDevice::PostCommand(int code)
{
    if (!m_nReady)
        return 0;
    m_nReady = 0;
    m_nCommand = code;
    m_nPending = 1;
    return 1;
}

int CKxDevice::TakeCommand()
{
    if (!m_nPending)
        return 0;
    m_nPending = 0;
    return m_nCommand;
}
