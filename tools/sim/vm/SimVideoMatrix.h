// A serial video matrix (8 inputs, 4 outputs) answering the console's 12-byte frames:
// configuration, route setting and route reading, for one or several addresses, with
// faults on demand. Scenario lines, for example:
//
//   at 1 s route 5 2          # the matrix's own panel switches input 5 to output 2
//   at 2 s silence            # stops answering
//   at 4 s resume
//   at 5 s garbage for 0.5 s  # noise instead of answers
//   at 6 s bad-check for 1 s  # answers with a broken check byte
#pragma once

#include "tests/kit/SimHarness.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class CSimVideoMatrix : public kit::SimModel
{
public:
    static constexpr int kInputs = 8;
    static constexpr int kOutputs = 4;
    static constexpr uint8_t kNone = 0x3F;

    // Answers the given addresses (all when empty).
    explicit CSimVideoMatrix(std::vector<int> addresses = {});

    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;
    void OnIdle(kit::SimWire& wire) override;

    bool LoadScenario(const std::string& text, std::string& error);

    // Immediate controls (inside SimHarness::WithModel while the harness runs).
    void SetSilent(bool on) { m_silent = on; }
    void SetGarbage(bool on) { m_garbage = on; }
    void SetBadCheck(bool on) { m_badCheck = on; }
    void SetRoute(int address, int input, int output);

    std::array<uint8_t, kOutputs> Routes(int address) const;
    int Requests(uint8_t command) const;      // good frames by command
    int BadFrames() const { return m_bad; }   // dropped while resyncing
    std::vector<kit::Bytes> Frames() const;   // every good request, in order

    // The matrix's own frame builder (the device side of the protocol).
    static kit::Bytes Frame(uint8_t command, int address, const uint8_t data[4]);

private:
    struct Step
    {
        enum Kind { ROUTE, SILENCE, RESUME, GARBAGE, BAD_CHECK } kind = ROUTE;
        int64_t atMs = 0;
        int64_t forMs = 0;
        int input = 0, output = 0;
    };
    struct Unit
    {
        std::array<uint8_t, kOutputs> routes{{kNone, kNone, kNone, kNone}};
        std::array<uint8_t, 4> config{{0x08, 0x04, 0x01, 0x00}};
    };
    bool Serves(int address) const;
    Unit& UnitOf(int address);
    void Answer(const kit::Bytes& frame, kit::SimWire& wire);

    std::vector<int> m_addresses;
    std::vector<std::pair<int, Unit>> m_units;
    std::vector<Step> m_steps;
    size_t m_nextStep = 0;
    int64_t m_start = -1;
    int64_t m_garbageUntil = -1;
    int64_t m_badCheckUntil = -1;
    bool m_silent = false;
    bool m_garbage = false;
    bool m_badCheck = false;
    kit::Bytes m_rx;
    std::vector<kit::Bytes> m_frames;
    std::array<int, 256> m_counts{};
    int m_bad = 0;
    uint32_t m_noise = 12345;
};

// The ovra-sim mode: a matrix on every address, playing the scenario file when given.
std::unique_ptr<kit::SimModel> MakeVideoMatrix(const std::vector<int>& addresses, const std::string& script);

} // namespace sim
