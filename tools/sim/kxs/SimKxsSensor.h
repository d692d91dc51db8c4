// A KXS scanning sensor on the multi-drop bus: device modes, idle and state polls,
// both target streams, the border scans, stored hidden zones and calibration tables,
// file upload and the small remote file system, and faults on demand (silence,
// garbage, wrong mode, slow answers). Driven by a text scenario, for example:
//
//   at 2.0 s target at 45 deg 0.30 of range
//   at 2.5 s target at 120 deg 0.5 of range head 1 wide width 7 for 1.0 s
//   at 3 s silence            # the plug is pulled
//   at 6 s resume             # and put back
//   at 7 s garbage for 0.5 s
//   at 8 s wrong-mode 3       # confirms mode 3 whatever is asked
//   at 9 s slow 300 ms        # answers 300 ms late
//   at 9 s fast
//   at 10 s flip 3 / blind 2 / error no-zero-mark / voltage-low / no-state2
#pragma once

#include "tests/kit/SimHarness.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct KxsScenarioStep
{
    enum Kind {
        TARGET,
        DEKART_TARGET,
        SILENCE,
        RESUME,
        GARBAGE,
        WRONG_MODE,
        RIGHT_MODE,
        SLOW,
        FAST,
        FLIP,
        BLIND,
        ERROR_NO_ZERO_MARK,
        VOLTAGE_LOW,
        NO_STATE2,
        STATE2,
    };
    Kind kind = TARGET;
    int64_t atMs = 0;
    int64_t forMs = 0; // targets repeat on every poll, garbage lasts; 0: once
    double angle = 0.0;
    double distance = 0.0;
    int head = 0;
    int targetKind = 0; // 0 normal, 4 wide
    int width = 0;
    int value = 0;      // wrong mode, slow delay, flip value, blind code
};

// Parses a scenario; false with a message naming the line on the first bad line.
bool ParseKxsScenario(const std::string& text, std::vector<KxsScenarioStep>& steps, std::string& error);

class CSimKxsSensor : public kit::MdSimModel
{
public:
    explicit CSimKxsSensor(uint8_t address = 5);

    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;
    void OnIdle(kit::SimWire& wire) override;
    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override;

    // Scenario time starts now (and with construction).
    void Restart();
    void AddSteps(const std::vector<KxsScenarioStep>& steps);
    bool LoadScenario(const std::string& text, std::string& error);

    // Immediate controls (the test thread calls them inside SimHarness::WithModel).
    void SetSilent(bool on) { m_silent = on; }
    void SetState2(bool supported) { m_state2 = supported; }
    void SetWrongMode(int mode) { m_wrongMode = mode; }
    void SetReplyDelay(int ms) { m_delayMs = ms; }
    void AddTarget(double angle, double distance, int head = 0, int kind = 0, int width = 0);

    // Stored data, as the sensor keeps it on the wire scale.
    struct Polygon
    {
        int zone = 0;
        std::vector<std::pair<int16_t, int16_t>> points;
    };
    struct Line
    {
        int zone = 0;
        uint16_t start = 0, end = 0;
    };
    std::vector<Polygon> polygons;
    std::array<std::vector<Line>, 360> rays;
    bool raysStored = false;
    uint32_t zoneMask = 0;
    std::array<std::vector<std::pair<uint16_t, uint16_t>>, 2> calibration; // {value 0, value 1}
    std::map<std::string, std::vector<uint8_t>> files;                  // file system and uploads

    int Mode() const { return m_mode; }
    int RequestCount(int wire) const { return wire >= 0 && wire < 256 ? m_counts[static_cast<size_t>(wire)] : 0; }
    uint8_t Address() const { return m_address; }

private:
    int64_t Now() const;
    void RunSteps();
    void Targets(int wire, std::vector<uint8_t>& r);
    void Camera(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void HzGet(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void HzSet(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void CalGet(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void CalSet(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void Fs(const uint8_t* d, int n, std::vector<uint8_t>& r);
    void FsExecute();
    void Upload(const uint8_t* d, int n, std::vector<uint8_t>& r);

    uint8_t m_address;
    int64_t m_origin = 0;
    std::vector<KxsScenarioStep> m_steps; // sorted by time, not yet run
    struct ActiveTarget
    {
        KxsScenarioStep step;
        int64_t untilMs = 0;
        bool sent = false;
    };
    std::vector<ActiveTarget> m_targets;
    std::vector<std::pair<int, int>> m_flips, m_blinds; // {head, value}
    bool m_noZeroMark = false;
    bool m_voltageLow = false;

    bool m_silent = false;
    int64_t m_garbageUntil = -1;
    bool m_state2 = true;
    int m_wrongMode = 0;
    int m_delayMs = 0;
    std::deque<std::pair<int64_t, kit::Bytes>> m_delayed; // {due, bytes}
    uint32_t m_noise = 12345;

    int m_mode = 0;
    std::array<int, 256> m_counts{};
    // camera
    int m_pan = 0, m_tilt = 0, m_zoom = 0, m_iris = 0, m_focus = 0;
    // parameters and tables
    std::array<uint8_t, 14> m_parameters{};
    std::vector<uint8_t> m_serial{'K', 'X', '0', '1'};
    std::array<uint8_t, 6> m_cameraParameters{};
    std::array<uint8_t, 4> m_relayParameters{};
    std::vector<uint16_t> m_width;
    std::vector<uint8_t> m_zoomTable, m_tiltTable;
    uint8_t m_voltageParameter = 0;
    uint16_t m_lrfDisable = 0;
    // hidden-zone write in progress
    std::vector<Polygon> m_stagePolygons;
    std::array<std::vector<Line>, 360> m_stageRays;
    uint32_t m_stageMask = 0;
    bool m_stageRaysStored = false;
    std::array<std::vector<std::pair<uint16_t, uint16_t>>, 2> m_stageCal;
    // file system exchange
    std::vector<uint8_t> m_fsRequest;
    std::vector<uint8_t> m_fsReply;
    int m_fsSeq = 0;
    int m_fsDirIndex = 0;
    std::map<int, std::string> m_fsHandles;
    int m_fsNextHandle = 1;
    // upload
    std::string m_uploadName;
    int m_uploadLast = -1; // state byte of the last request taken (repeats are only acknowledged)
    std::vector<uint8_t> m_uploadData;
};

// The ovra-sim mode: a sensor at the address, running the scenario file when one is
// given; null (with a message on stderr) when the scenario cannot be read.
std::unique_ptr<kit::SimModel> MakeKxsSensor(int address, const std::string& scenarioFile, bool echo);

} // namespace sim
