#include "drivers/ptz/philips/KxProtocolPG3AD.h"

#include "drivers/ptz/philips/PhilipsG3.h"

CKxProtocolPG3AD::CKxProtocolPG3AD() : CKxProtocolPTZStream(2 * pg3ad::kMaxFrame, pg3ad::kMaxFrame) {}

int CKxProtocolPG3AD::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    bool timedOut = false;
    for (;;) {
        const pg3ad::Found f = pg3ad::ScanFrame(m_buffer.data(), m_nFill, m_nAddress, m_nAcceptAny != 0);
        if (f.kind == pg3ad::Scan::Frame) {
            if (IsEchoAt(f.offset, f.length)) {
                Drop(f.offset + f.length); // our own request heard on the line
                continue;
            }
            TakeFrame(f.offset, f.length, payload, length);
            return 1;
        }
        if (f.kind == pg3ad::Scan::Incomplete && timedOut) {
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
