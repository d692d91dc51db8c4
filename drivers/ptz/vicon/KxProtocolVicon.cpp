#include "drivers/ptz/vicon/KxProtocolVicon.h"

#include "drivers/ptz/vicon/ViconS2000.h"

CKxProtocolVicon::CKxProtocolVicon() : CKxProtocolPTZStream(vicon::kMaxFrame, vicon::kMaxFrame) {}

int CKxProtocolVicon::Read(BYTE** payload, int* length, int timeoutMs, int /*flag*/)
{
    if (m_nReplyLength <= 0 || m_nReplyLength > static_cast<int>(m_buffer.size())) {
        return 0;
    }
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    while (m_nFill < m_nReplyLength) {
        if (!ReadMore(deadline)) {
            return 0;
        }
    }
    TakeFrame(0, m_nReplyLength, payload, length);
    return 1;
}
