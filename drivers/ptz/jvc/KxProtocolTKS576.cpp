/*
 * Reads camera answers from the byte stream. The mode set through SetShortReply before a read
 * decides whether a single 0xA0 or a whole data frame completes it.
 */
#include "drivers/ptz/jvc/KxProtocolTKS576.h"

#include "drivers/ptz/jvc/JvcTks576.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolTKS576::CKxProtocolTKS576() : CKxProtocolPTZStream(2 * tks576::kMaxAnswer, tks576::kMaxFrame) {}

int CKxProtocolTKS576::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    return ReadScanned(timeoutMs, false, payload, length, [this](const BYTE* buf, int n) {
        return m_nShortReply ? tks576::ScanAck(buf, n) : tks576::ScanAnswer(buf, n);
    });
}
