/*
 * Cuts the driver's replies out of the incoming bytes, in one of two ways chosen by the mode set
 * before the request. Answers are found by a scanner that knows the camera address, while
 * acknowledgements need a timed search, since a single address byte may also be the start of an
 * echoed request.
 */
#include "drivers/ptz/ad/KxProtocolAD.h"

#include "drivers/ptz/ad/AmericanDynamics.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolAD::CKxProtocolAD() : CKxProtocolPTZStream(ad::kMaxFrame, ad::kMaxFrame) {}

int CKxProtocolAD::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    if (m_nMode == MODE_ANSWER) {
        return ReadScanned(timeoutMs, false, payload, length,
                           [this](const BYTE* buf, int n) { return ad::ScanAnswer(buf, n, m_address); });
    }
    // A negative timeout counts as 0, which puts the deadline at the present moment.
    return ReadAck(payload, length, Now() + (timeoutMs > 0 ? timeoutMs : 0));
}

int CKxProtocolAD::ReadAck(BYTE** payload, int* length, int64_t deadline)
{
    for (;;) {
        const int wl = static_cast<int>(m_written.size());
        if (wl > 1 && IsEchoAt(0, wl)) {
            Drop(wl);
            m_written.clear(); // the echo is behind us: an address byte now is the answer
        }
        const ad::Found f = ad::ScanAck(m_buffer.data(), m_nFill, m_address, m_written.data(), wl);
        if (f.kind == ad::Scan::Frame) {
            TakeFrame(f.offset, 1, payload, length);
            return 1;
        }
        // Bytes ahead of the candidate are discarded, so a possible acknowledgement now sits at
        // offset 0.
        Drop(f.offset);
        if (f.kind == ad::Scan::MaybeAck) {
            // The wait ends at the earlier of the grace time and the caller's deadline: with 8 ms
            // left it lasts 8 ms, not 20. Silence settles the byte as the acknowledgement; more
            // input sends the loop round to scan again.
            const int64_t grace = Now() + kAckGraceMs;
            if (!ReadMore(grace < deadline ? grace : deadline)) {
                TakeFrame(0, 1, payload, length);
                return 1;
            }
            continue;
        }
        if (!ReadMore(deadline)) {
            return 0;
        }
    }
}
