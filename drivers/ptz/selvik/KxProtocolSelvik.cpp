/*
 * Pulls Selvik frames off the line through the shared stream reader and reports the frame's count
 * byte as the length, which the parsers check against their minimum.
 */
#include "drivers/ptz/selvik/KxProtocolSelvik.h"

#include "drivers/ptz/selvik/SelvikFrames.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolSelvik::CKxProtocolSelvik() : CKxProtocolPTZStream(2 * selvik::kMaxFrame + 2, selvik::kMaxFrame) {}

int CKxProtocolSelvik::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    int frameLength = 0;
    if (!ReadScanned(timeoutMs, true, payload, &frameLength, [this](const BYTE* buf, int n) {
            return selvik::ScanFrame(buf, n, m_address, m_nAcceptAny != 0);
        })) {
        return 0;
    }
    if (length) {
        *length = m_frame[1];
    }
    return 1;
}
