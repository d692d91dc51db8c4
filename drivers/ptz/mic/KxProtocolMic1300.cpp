/*
 * Cuts replies out of the buffered line bytes: each pass scans, then takes a reply, drops an
 * echoed request, or lets SkipNoise deal with the rest until the deadline.
 */
#include "drivers/ptz/mic/KxProtocolMic1300.h"

#include "drivers/ptz/mic/Mic1300.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolMic1300::CKxProtocolMic1300() : CKxProtocolPTZStream(2 * mic1300::kMaxFrame + 2, mic1300::kMaxFrame) {}

int CKxProtocolMic1300::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    // A zero or negative timeout makes the deadline now.
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    bool found = false;
    bool timedOut = false;
    for (;;) {
        mic1300::Found f = mic1300::ScanFrame(m_buffer.data(), m_nFill, m_address, m_nAcceptAny != 0);
        // The second address is tried only when the first scan finds nothing, not even an
        // incomplete frame.
        if (f.kind == mic1300::Scan::None && m_nSecond >= 0) {
            const mic1300::Found g = mic1300::ScanFrame(m_buffer.data(), m_nFill, static_cast<BYTE>(m_nSecond), false);
            if (g.kind != mic1300::Scan::None) {
                f = g;
            }
        }
        if (f.kind == mic1300::Scan::Reply) {
            TakeFrame(f.offset, f.length, payload, length);
            found = true; // keep scanning what is already here: the last reply wins
            continue;
        }
        if (f.kind == mic1300::Scan::Request) {
            Drop(f.offset + f.length); // our own request heard on the line
            continue;
        }
        // With a reply in hand it returns at once, leaving any partial frame buffered for the next
        // call.
        if (found) {
            return 1;
        }
        if (!SkipNoise(f.kind == mic1300::Scan::Incomplete, f.offset, timedOut, deadline)) {
            return 0;
        }
    }
}
