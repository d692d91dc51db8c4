// Shared test fixtures: generated wave images and a simulated line service.
#pragma once

#include "console/phone/KxLineApi.h"
#include "console/phone/KxPhoneCommand.h"
#include "console/phone/KxSimModem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace phonetest {

struct WaveSpec
{
    int rate = 8000;
    int bits = 16;
    int channels = 1;
    size_t frames = 800;
    bool dataChunk = true;
    uint32_t fmtSize = 16;
};
// A RIFF WAVE image of a tone.
std::vector<uint8_t> MakeWave(const WaveSpec& s);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Installs a line service of simulated modems for the test's lifetime.
class SimService
{
public:
    explicit SimService(int modems = 1);
    ~SimService();
    CKxSimModem& Modem(int i = 0) { return *m_modems[static_cast<size_t>(i)]; }

private:
    std::vector<std::shared_ptr<CKxSimModem>> m_modems;
};

PHONE_COMMAND Command(const char* number, int priority = 0);

} // namespace phonetest
