/*
 * Cuts G3 frames out of the line's byte stream by handing the shared stream reader a scan bound to
 * the current address and accept-any flag.
 */
#include "drivers/ptz/philips/KxProtocolPG3AD.h"

#include "drivers/ptz/philips/PhilipsG3.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolPG3AD::CKxProtocolPG3AD() : CKxProtocolPTZStream(2 * pg3ad::kMaxFrame, pg3ad::kMaxFrame) {}

int CKxProtocolPG3AD::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    return ReadScanned(timeoutMs, true, payload, length, [this](const BYTE* buf, int n) {
        return pg3ad::ScanFrame(buf, n, m_nAddress, m_nAcceptAny != 0);
    });
}
