#include "tools/sim/modem/SimVoiceModem.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace sim {

kit::Bytes CSimVoiceModem::RemoteHangup()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_stream.store(false);
    m_offHook.store(false);
    const char* t = "\r\nNO CARRIER\r\n";
    return kit::Bytes(t, t + std::strlen(t));
}

void CSimVoiceModem::SetAutoKey(char key, size_t afterBytes)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_autoKey = key;
    m_autoAfter = afterBytes;
    m_keyed = false;
}

std::vector<std::string> CSimVoiceModem::Commands() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_commands;
}

kit::Bytes CSimVoiceModem::Sound() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_sound;
}

void CSimVoiceModem::Say(kit::SimWire& wire, const char* text)
{
    std::string s = "\r\n";
    s += text;
    s += "\r\n";
    wire.Send(kit::Bytes(s.begin(), s.end()));
}

void CSimVoiceModem::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    std::lock_guard<std::mutex> g(m_mutex);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        if (m_stream.load()) {
            if (m_dle) {
                m_dle = false;
                if (b == 0x10) {
                    m_sound.push_back(b);
                } else if (b == 0x03) {
                    m_stream.store(false);
                    ++m_streamEnds;
                    Say(wire, "OK");
                }
                continue;
            }
            if (b == 0x10) {
                m_dle = true;
                continue;
            }
            m_sound.push_back(b);
            if (m_autoKey && !m_keyed && m_sound.size() >= m_autoAfter) {
                m_keyed = true;
                wire.Send(Key(m_autoKey));
            }
            continue;
        }
        if (b == '\r') {
            const std::string line = m_line;
            m_line.clear();
            if (!line.empty())
                OnLine(line, wire);
        } else if (b != '\n' && m_line.size() < 512) {
            m_line.push_back(static_cast<char>(b));
        }
    }
}

void CSimVoiceModem::OnLine(const std::string& line, kit::SimWire& wire)
{
    m_commands.push_back(line);
    if (line == "AT" || line == "ATZ" || line == "AT+FCLASS=8" || line.rfind("AT+VSM=", 0) == 0) {
        Say(wire, "OK");
    } else if (line == "AT+VLS=1") {
        m_offHook.store(true);
        Say(wire, "OK");
    } else if (line == "AT+VLS=0" || line == "ATH" || line == "ATH0") {
        m_offHook.store(false);
        Say(wire, "OK");
    } else if (line.rfind("ATD", 0) == 0) {
        switch (m_answer.load()) {
        case Answer::Connect:
            Say(wire, "OK");
            Say(wire, "VCON");
            break;
        case Answer::Busy: Say(wire, "BUSY"); break;
        case Answer::NoCarrier: Say(wire, "NO CARRIER"); break;
        case Answer::NoDialtone: Say(wire, "NO DIALTONE"); break;
        case Answer::Error: Say(wire, "ERROR"); break;
        case Answer::Silent: break;
        }
    } else if (line == "AT+VTX") {
        m_stream.store(true);
        m_dle = false;
        Say(wire, "CONNECT");
    } else {
        Say(wire, "ERROR");
    }
}

std::unique_ptr<kit::SimModel> MakeVoiceModem()
{
    auto m = std::make_unique<CSimVoiceModem>();
    m->SetAutoKey('1', 800);
    return m;
}

} // namespace sim
