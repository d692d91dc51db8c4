// A wire for driving a simulator model by hand: it keeps every send, on a time the
// test sets.
#pragma once

#include "tests/kit/SimHarness.h"

#include <vector>

namespace kit {

class RecordingWire : public SimWire
{
public:
    void Send(const Bytes& b) override { sent.push_back(b); }
    int64_t NowMs() const override { return now; }
    std::vector<Bytes> sent;
    int64_t now = 0;
};

} // namespace kit
