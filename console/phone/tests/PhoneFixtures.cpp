/*
 * Builds what the phone tests share: wave images of a 440 Hz tone, files on disk, call commands
 * and a line service of simulated modems. MakeWave puts the image together in memory from the
 * inside out, so each size field is known when it is written, and WriteBytes stores it. SimService
 * installs its modems for all code that asks for the line service and removes them when it is
 * destroyed, so one should be alive at a time.
 */
#include "console/phone/tests/PhoneFixtures.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cmath>

KX_BUILD_STAMP();

namespace phonetest {

namespace {
void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
} // namespace

std::vector<uint8_t> MakeWave(const WaveSpec& s)
{
    std::vector<uint8_t> data;
    for (size_t i = 0; i < s.frames; ++i) {
        const double v = 0.5 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / s.rate);
        for (int c = 0; c < s.channels; ++c) {
            // Wave files hold 8-bit samples unsigned around 128 and 16-bit ones signed. At half
            // amplitude the 8-bit values stay within 64 to 192.
            if (s.bits == 8)
                data.push_back(static_cast<uint8_t>(128 + std::lround(v * 127)));
            else
                Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
        }
    }
    // Bytes per frame: 16-bit mono gives 2, and at 8000 frames a second 16000 bytes a second.
    const uint32_t block = static_cast<uint32_t>(s.channels * s.bits / 8);
    std::vector<uint8_t> fmt;
    Put16(fmt, 1);
    Put16(fmt, static_cast<uint32_t>(s.channels));
    Put32(fmt, static_cast<uint32_t>(s.rate));
    Put32(fmt, static_cast<uint32_t>(s.rate) * block);
    Put16(fmt, block);
    Put16(fmt, static_cast<uint32_t>(s.bits));
    // The fields above fill 16 bytes; a larger fmtSize pads with zeros and a smaller one cuts them
    // off, for tests of odd headers.
    fmt.resize(s.fmtSize);
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(body, s.fmtSize);
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (s.dataChunk) {
        body.insert(body.end(), {'d', 'a', 't', 'a'});
        Put32(body, static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    } else {
        body.insert(body.end(), {'L', 'I', 'S', 'T'});
        Put32(body, 4);
        body.insert(body.end(), {'I', 'N', 'F', 'O'});
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return plat::WriteFileAtomic(path, bytes);
}

SimService::SimService(int modems)
{
    std::vector<KxLineDevicePtr> devices;
    for (int i = 0; i < modems; ++i) {
        auto m = std::make_shared<CKxSimModem>("Sim modem " + std::to_string(i));
        // The same object goes into both lists, so what a test sets through Modem() acts on the
        // device the service uses.
        m_modems.push_back(m);
        devices.push_back(m);
    }
    CKxLineService::Install(std::make_shared<CKxLineService>(devices));
}

SimService::~SimService() { CKxLineService::Install(nullptr); }

PHONE_COMMAND Command(const char* number, int priority)
{
    PHONE_COMMAND c = KxNewPhoneCommand();
    KxCopyText(c.number, sizeof c.number, number);
    c.priority = priority;
    return c;
}

} // namespace phonetest
