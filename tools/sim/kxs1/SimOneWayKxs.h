// A one-way KXS sensor: it sends its ASCII target reports ("a045100" and a NUL) on its
// own and takes "qqq" (restart) and "rrr" (reset). Scenario lines, for example:
//
//   at 1 s report a 45 100        # head 0, 45 degrees, 100 units (19.53 m)
//   at 1.5 s raw b12x456          # a report that does not parse (a NUL is added)
//   at 2 s silence / resume
//   at 3 s garbage for 0.5 s      # noise bytes
//   at 10 s repeat                # the scenario starts again
//
// Without a scenario it reports a target walking round the sensor once a second.
#pragma once

#include "platform/SerialPort.h"
#include "tests/kit/SimHarness.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class CSimOneWayKxs : public kit::SimModel
{
public:
    CSimOneWayKxs();

    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;
    void OnIdle(kit::SimWire& wire) override;

    bool LoadScenario(const std::string& text, std::string& error);
    void SetWalker(bool on) { m_walker = on; }

    // Immediate controls (inside SimHarness::WithModel while the harness runs).
    void SetSilent(bool on) { m_silent = on; }
    // Sends one report now (at the next idle turn).
    void QueueReport(char letter, int a, int b);
    void QueueRaw(const std::string& text);

    int Resets() const { return m_resets; }
    int Restarts() const { return m_restarts; }
    int ReportsSent() const { return m_sent; }

    // The sensor's own report text: "%c%03d%03d" and a NUL.
    static kit::Bytes Report(char letter, int a, int b);

private:
    struct Step
    {
        enum Kind { REPORT, RAW, SILENCE, RESUME, GARBAGE, REPEAT } kind = REPORT;
        int64_t atMs = 0;
        int64_t forMs = 0;
        char letter = 'a';
        int a = 0, b = 0;
        std::string raw;
    };
    void Send(const kit::Bytes& bytes, kit::SimWire& wire);

    std::vector<Step> m_steps;
    size_t m_nextStep = 0;
    int64_t m_start = -1;
    int64_t m_garbageUntil = -1;
    int64_t m_lastWalk = -1;
    int m_walkAngle = 0;
    bool m_walker = true;
    bool m_silent = false;
    std::vector<kit::Bytes> m_queued;
    std::string m_rx;
    int m_resets = 0;
    int m_restarts = 0;
    int m_sent = 0;
    uint32_t m_noise = 777;
};

std::unique_ptr<kit::SimModel> MakeOneWayKxs(const std::string& script);
// The sensor's port: 19200 baud, 7 data bits, no parity, one stop bit.
plat::SerialSettings OneWayKxsLine();

} // namespace sim
