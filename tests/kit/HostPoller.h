// Plays the host computer of the host link on the master side of a pty: it asks one
// sensor address at a time (optionally with a reset request) and reads the 2-byte
// status answer, as the host's own poll cycle does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kit {

class PtyPair;

class HostPoller
{
public:
    explicit HostPoller(PtyPair& pty) : m_pty(pty) {}

    // The request bytes: {0x80 | address, 0x40 | reset bits}.
    static std::vector<uint8_t> Request(int address, bool reset);

    // Sends one request and waits (real time) for the 2-byte answer; nothing when
    // none came. The answer is checked to echo the address.
    std::optional<std::vector<uint8_t>> Ask(int address, bool reset, int timeoutMs);
    // Status bit of each address that answered: 0 normal, 1 anything else.
    std::map<int, int> PollAll(const std::vector<int>& addresses, int timeoutMs);

    int Unanswered() const { return m_unanswered; }

private:
    PtyPair& m_pty;
    int m_unanswered = 0;
};

} // namespace kit
