// Test helpers for the PTZ drivers: a scripted codec and a parent node that collects
// what the net devices send up.
#pragma once

#include "core/net/KxNetObject.h"
#include "drivers/base/KxProtocol.h"
#include "drivers/doppler/KxNetMessageDopler.h"

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ptztest {

using Bytes = std::vector<BYTE>;

// Records every frame written; each read hands out the next scripted reply, or nothing.
class FakeCodec : public CKxProtocol
{
public:
    int Write(const BYTE* payload, int length, int timeoutMs, int flag) override
    {
        lastWriteTimeout = timeoutMs;
        lastFlag = flag;
        if (failWrites > 0) {
            --failWrites;
            ++failedWrites;
            return 0;
        }
        writes.emplace_back(payload, payload + length);
        return 1;
    }
    int Read(BYTE** payload, int* length, int timeoutMs, int flag) override
    {
        lastReadTimeout = timeoutMs;
        lastReadFlag = flag;
        ++reads;
        if (replies.empty()) return 0;
        std::optional<Bytes> r = replies.front();
        replies.pop_front();
        if (!r) return 0;
        buffer = *r;
        *payload = buffer.data();
        *length = static_cast<int>(buffer.size());
        return 1;
    }
    void Reply(const Bytes& b) { replies.emplace_back(b); }
    void Silence(int n = 1)
    {
        for (int i = 0; i < n; ++i) replies.emplace_back(std::nullopt);
    }

    std::vector<Bytes> writes;
    std::deque<std::optional<Bytes>> replies;
    Bytes buffer;
    int failWrites = 0;
    int failedWrites = 0;
    int reads = 0;
    int lastWriteTimeout = 0, lastReadTimeout = 0, lastFlag = -1, lastReadFlag = -1;
};

// A parent node: the application side of a net device.
class Parent : public CKxNetObject
{
public:
    std::vector<CKxNetMessageDopler> Drain()
    {
        std::vector<CKxNetMessageDopler> out;
        CKxNetMessageDopler m;
        while (PopMessage(m)) out.push_back(m);
        return out;
    }
};

inline int Ints(const CKxNetMessage& m, int i)
{
    const BYTE* d = m.GetData() + 1 + i * 4;
    return static_cast<int>(static_cast<DWORD>(d[0]) | (static_cast<DWORD>(d[1]) << 8) |
                            (static_cast<DWORD>(d[2]) << 16) | (static_cast<DWORD>(d[3]) << 24));
}

inline std::string ErrorText(const CKxNetMessage& m, int* code)
{
    char text[KX_EVT_ERROR_TEXT] = {};
    if (!m.GetEvtError(code, text, sizeof text)) return "<not 129>";
    return text;
}

} // namespace ptztest
