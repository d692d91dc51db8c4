// A TQM distance sensor on the multi-drop bus: answers the idle poll with scripted
// detections (fractions of the sensor's range) and status items, serves the 19
// request kinds from its own state, and can fall silent, answer from another
// address or cut its answers short on demand.
#pragma once

#include "tests/kit/SimHarness.h"

#include <array>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class CSimTqmSensor : public kit::MdSimModel
{
public:
    explicit CSimTqmSensor(uint8_t address = 5);

    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override;

    // Idle-poll script, answered in order, one item per poll. A detection is a fraction
    // of the range (0..1, sent as v / 1023) held for `polls` polls.
    void AddDetection(double fraction, int polls = 1);
    void AddStatusByte(uint8_t value);
    void AddStatusWord(uint16_t value);
    // Detections from a list of {fraction, polls} pairs.
    void AddDetections(const std::vector<std::pair<double, int>>& pairs);
    // Polls that report nothing.
    void AddQuiet(int polls);
    // Start the script again once it has been answered.
    void SetLoop(bool on);
    // Without a script: a target walking along the line and back (the program's demo).
    void SetWalker(bool on);
    // Scenario text, one item a line ('#' starts a comment):
    //   FRACTION POLLS | detect FRACTION [POLLS] | quiet POLLS | status BYTE | word VALUE
    // False with the line's number and a reason in error for a line it cannot read.
    bool LoadScenario(std::istream& in, std::string* error);

    // Faults on demand.
    void SetSilent(bool on);
    void SetReplyAddress(int address); // -1: its own
    void SetTruncate(int bytes);       // answers cut to this many payload bytes; -1 off

    // State the requests read and write.
    void SetSerial(const std::array<uint8_t, 8>& serial);
    void SetLevels(uint16_t a, uint16_t b);
    void SetReading(int16_t tenths);
    void SetInfo(const std::string& text); // up to 9 bytes
    uint8_t Address() const;
    int Resets() const;
    int RequestCount(int wire) const; // requests of a wire command, idle polls included
    kit::Bytes LastRequest() const;
    std::vector<std::pair<uint16_t, uint16_t>> ListA() const;
    std::vector<std::pair<uint16_t, uint16_t>> ListB() const;

private:
    using List = std::vector<std::pair<uint16_t, uint16_t>>;
    struct Item
    {
        uint8_t kind;
        uint16_t value;
        int polls;
    };
    void IdleAnswer(kit::Bytes& data);
    static void PutList(kit::Bytes& data, const List& list);
    static bool TakeList(const uint8_t* data, int n, List& list);

    mutable std::mutex m_mutex;
    uint8_t m_address;
    std::deque<Item> m_script;
    std::deque<Item> m_loop; // the whole script, when it repeats
    bool m_looping = false;
    bool m_walker = false;
    int m_walkStep = 0;
    bool m_silent = false;
    int m_replyAddress = -1;
    int m_truncate = -1;
    std::array<uint8_t, 8> m_serial{{0x54, 0x51, 0x4D, 0x00, 0x12, 0x34, 0x56, 0x78}};
    std::array<uint8_t, 8> m_block{};
    std::array<uint8_t, 4> m_value{{1, 0, 0x10, 0x27}};
    std::string m_info = "TQM 2.01";
    uint16_t m_levelA = 512;
    uint16_t m_levelB = 1023;
    uint8_t m_flags = 0;
    int16_t m_reading = 215;
    int16_t m_setting = 100;
    uint8_t m_byte = 0;
    List m_listA;
    List m_listB;
    int m_resets = 0;
    std::array<int, 256> m_counts{};
    kit::Bytes m_last;
};

// The ovra-sim mode: a sensor at address, playing the scenario file (looped) or, without
// one, the walking target; null with a message on stderr when the file cannot be read.
std::unique_ptr<kit::SimModel> MakeTqmSensor(int address, const std::string& script, bool echo);

} // namespace sim
