// An AT voice modem behind its serial line: voice mode, 8 kHz 8-bit sound taken after
// AT+VTX (DLE shielded, DLE ETX ends it), a dial answered as scripted, keys of the
// called party sent as DLE codes.
#pragma once

#include "tests/kit/SimHarness.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class CSimVoiceModem : public kit::SimModel
{
public:
    // What the dialled number does.
    enum class Answer { Connect, Busy, NoCarrier, NoDialtone, Error, Silent };

    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override;

    void SetAnswer(Answer a) { m_answer.store(a); }
    // Presses this key once the called party has heard this many sound bytes (0: never).
    void SetAutoKey(char key, size_t afterBytes);

    // Bytes for the harness to inject: a key; a remote hang-up, which also ends the
    // sound stream and puts the modem on hook.
    static kit::Bytes Key(char key) { return {0x10, static_cast<uint8_t>(key)}; }
    kit::Bytes RemoteHangup();

    std::vector<std::string> Commands() const;
    kit::Bytes Sound() const;
    bool InVoiceStream() const { return m_stream.load(); }
    bool OffHook() const { return m_offHook.load(); }
    int StreamEnds() const { return m_streamEnds.load(); }

private:
    void OnLine(const std::string& line, kit::SimWire& wire);
    static void Say(kit::SimWire& wire, const char* text);

    mutable std::mutex m_mutex;
    std::string m_line;
    std::vector<std::string> m_commands;
    kit::Bytes m_sound;
    bool m_dle = false;
    std::atomic<bool> m_stream{false};
    std::atomic<bool> m_offHook{false};
    std::atomic<int> m_streamEnds{0};
    std::atomic<Answer> m_answer{Answer::Connect};
    char m_autoKey = 0;
    size_t m_autoAfter = 0;
    bool m_keyed = false;
};

// The ovra-sim mode: answers every dial and presses key 1 after 0.1 s of sound.
std::unique_ptr<kit::SimModel> MakeVoiceModem();

} // namespace sim
