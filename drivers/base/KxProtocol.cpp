/*
 * Supplies the retry loop and connection handling that frame codecs inherit.
 */
#include "drivers/base/KxProtocol.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxProtocol::Transact(const BYTE* request, int length, BYTE** reply, int* replyLength, int timeoutMs,
                          int attempts, int flag)
{
    for (int i = 0; i < attempts; ++i) {
        if (!Write(request, length, timeoutMs, flag))
            return 0;
        // A failed read sends the whole request again; with attempts at 0 nothing is written and
        // the result is 0.
        if (Read(reply, replyLength, timeoutMs, flag))
            return 1;
    }
    return 0;
}

int CKxProtocol::Attach(CConnectionRS232* connection)
{
    ResetBuffer();
    m_pConnection = connection;
    return 1;
}

void CKxProtocol::Detach()
{
    m_pConnection = nullptr;
    ResetBuffer();
}
