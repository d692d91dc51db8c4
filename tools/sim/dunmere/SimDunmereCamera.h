// A Dunmere camera on the multi-drop bus: position, moves and iris on the simulated
// head, the Doppler radar switch, its sector record (up to 8 sectors, uploaded and
// downloaded sector by sector) and alarms raised by the test, answered at the next poll.
#pragma once

#include "tests/kit/SimHarness.h"
#include "tools/sim/ptz/SimPtzCamera.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace sim {

class CSimDunmereCamera : public kit::MdSimModel
{
public:
    CSimDunmereCamera(CSimPtzCamera& camera, uint8_t address);

    // Requests are answered at the wire's time, the clock OnIdle moves the head on.
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;
    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override;
    void OnIdle(kit::SimWire& wire) override;

    // The radar sees something: the next alarm poll answers it (once).
    void RaiseAlarm(int value, int angle);
    // Sectors as the camera holds them (angles in the console's degrees).
    struct Sector { int first = 0, second = 0; };
    void SetSectors(uint8_t tag, const std::vector<Sector>& sectors);
    std::vector<Sector> Sectors() const;
    uint8_t SectorTag() const;
    // Announces this count in the download header, whatever it holds (a faulty camera).
    void SetReportedSectorCount(int count);
    // Answers carry this address instead of its own (a stray reply on the shared bus); -1 off.
    void SetReplyAddress(int address);
    // Requests are taken but not answered.
    void SetSilent(bool on) { m_silent.store(on); }
    // Requests are carried out but their answers are lost on the bus.
    void SetAnswersLost(bool on) { m_answersLost.store(on); }

    int DopplerOn() const { return m_dopplerOn.load(); }
    int AlarmPolls() const { return m_alarmPolls.load(); }
    int LastCommand() const { return m_lastCommand.load(); }
    int CommandCount(uint8_t code) const;
    uint8_t Address() const { return m_address; }

private:
    CSimPtzCamera& m_camera;
    uint8_t m_address;
    mutable std::mutex m_mutex;
    int64_t m_nowMs = 0; // wire time of the bytes being answered
    uint8_t m_tag = 0;
    std::vector<Sector> m_sectors;     // what the camera holds
    std::vector<Sector> m_upload;      // an upload in progress
    uint8_t m_uploadTag = 0;
    int m_uploadCount = 0;
    int m_reportedCount = -1;
    int m_replyAddress = -1;
    int m_alarmValue = 0;
    int m_alarmAngle = 0;
    int m_parameter1Raw = 0;
    uint32_t m_parameter2 = 0;
    std::array<int, 256> m_counts{};
    std::atomic<int> m_dopplerOn{0};
    std::atomic<int> m_alarmPolls{0};
    std::atomic<int> m_lastCommand{-1};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_answersLost{false};
};

// The ovra-sim mode: a Dunmere camera at address that owns its head; while its radar is
// on it raises an alarm every alarmEveryMs (0: never) at an angle that walks round.
std::unique_ptr<kit::SimModel> MakeDunmereCamera(int address, bool echo, int alarmEveryMs = 5000);

} // namespace sim
