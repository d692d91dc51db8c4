#include "drivers/ptz/selvik/KxProtocolSelvik.h"

#include "drivers/ptz/selvik/SelvikFrames.h"

CKxProtocolSelvik::CKxProtocolSelvik() : CKxProtocolPTZStream(2 * selvik::kMaxFrame + 2, selvik::kMaxFrame) {}

int CKxProtocolSelvik::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    bool timedOut = false;
    for (;;) {
        const selvik::Found f = selvik::ScanFrame(m_buffer.data(), m_nFill, m_address, m_nAcceptAny != 0);
        if (f.kind == selvik::Scan::Frame) {
            if (IsEchoAt(f.offset, f.length)) {
                Drop(f.offset + f.length);
                continue;
            }
            int frameLength = 0;
            TakeFrame(f.offset, f.length, payload, &frameLength);
            if (length) {
                *length = m_frame[1];
            }
            return 1;
        }
        if (f.kind == selvik::Scan::Incomplete && timedOut) {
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
