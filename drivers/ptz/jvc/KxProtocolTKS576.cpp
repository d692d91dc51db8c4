#include "drivers/ptz/jvc/KxProtocolTKS576.h"

#include "drivers/ptz/jvc/JvcTks576.h"

CKxProtocolTKS576::CKxProtocolTKS576() : CKxProtocolPTZStream(2 * tks576::kMaxAnswer, tks576::kMaxFrame) {}

int CKxProtocolTKS576::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    bool timedOut = false;
    for (;;) {
        const tks576::Found f = m_nShortReply ? tks576::ScanAck(m_buffer.data(), m_nFill)
                                              : tks576::ScanAnswer(m_buffer.data(), m_nFill);
        if (f.kind == tks576::Scan::Frame) {
            TakeFrame(f.offset, f.length, payload, length);
            return 1;
        }
        if (f.kind == tks576::Scan::Incomplete && timedOut) {
            Drop(f.offset + 1);
            continue;
        }
        Drop(f.offset);
        if (timedOut) {
            return 0;
        }
        if (!ReadMore(deadline)) {
            timedOut = true;
        }
    }
}
