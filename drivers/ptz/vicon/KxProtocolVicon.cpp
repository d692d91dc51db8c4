#include "drivers/ptz/vicon/KxProtocolVicon.h"

#include "drivers/ptz/vicon/ViconS2000.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxProtocolVicon::CKxProtocolVicon() : CKxProtocolPTZStream(vicon::kMaxFrame, vicon::kMaxFrame) {}

int CKxProtocolVicon::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    const int want = m_nReplyLength;
    if (want <= 0 || want > static_cast<int>(m_buffer.size())) {
        return 0;
    }
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // A two-wire converter hands our own frame back ahead of the answer. The camera
        // answers a select with the same two bytes, so a select echo is only skipped when
        // an answer follows it; at the time-out those bytes are the answer.
        const int wl = static_cast<int>(m_written.size());
        int match = 0;
        while (match < wl && match < m_nFill && m_buffer[match] == m_written[match]) {
            ++match;
        }
        const bool maybeEcho = wl > 0 && m_nFill > 0 && match == (m_nFill < wl ? m_nFill : wl);
        if (maybeEcho && match == wl && (wl != want || m_nFill >= wl + want)) {
            Drop(wl);
            m_written.clear();
            continue;
        }
        if (!maybeEcho && m_nFill >= want) {
            break;
        }
        if (!ReadMore(deadline)) {
            if (m_nFill >= want) {
                break;
            }
            return 0;
        }
    }
    TakeFrame(0, want, payload, length);
    return 1;
}
