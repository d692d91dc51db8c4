/*
 * Sends status requests over the pty master and checks the answers. PollAll asks address by
 * address through Ask, which counts each failed exchange in m_unanswered.
 */
#include "tests/kit/HostPoller.h"

#include "core/base/KxLogger.h"
#include "tests/kit/PtyPair.h"

KX_BUILD_STAMP();

namespace kit {

std::vector<uint8_t> HostPoller::Request(int address, bool reset)
{
    return {static_cast<uint8_t>(0x80 | (address & 0x7F)), static_cast<uint8_t>(reset ? 0x41 : 0x40)};
}

std::optional<std::vector<uint8_t>> HostPoller::Ask(int address, bool reset, int timeoutMs)
{
    if (!m_pty.MasterWrite(Request(address, reset))) {
        ++m_unanswered;
        return std::nullopt;
    }
    std::vector<uint8_t> answer = m_pty.MasterRead(2, timeoutMs);
    // For address 5 the answer must start with 0x85; the second byte may be 0x40 or 0x41, its low
    // bit being the state PollAll returns.
    if (answer.size() != 2 || answer[0] != (0x80 | (address & 0x7F)) || (answer[1] & 0xFE) != 0x40) {
        ++m_unanswered;
        return std::nullopt;
    }
    return answer;
}

std::map<int, int> HostPoller::PollAll(const std::vector<int>& addresses, int timeoutMs)
{
    std::map<int, int> states;
    for (int a : addresses)
        if (auto answer = Ask(a, false, timeoutMs))
            states[a] = (*answer)[1] & 1;
    return states;
}

} // namespace kit
