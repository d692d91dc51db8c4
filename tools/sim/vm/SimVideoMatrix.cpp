/*
 * Plays a serial video matrix: bytes from the wire are gathered into 12-byte frames, and each good
 * frame is recorded and answered from the state kept for its address. OnBytes finds the frames and
 * Answer replies to them, while OnIdle runs the scenario steps that have come due on the wire's
 * clock. The two meet in the routes and the fault flags, which steps and the immediate controls
 * change and Answer reads. LoadScenario replaces the steps and restarts their clock.
 */
#include "tools/sim/vm/SimVideoMatrix.h"

#include "core/base/KxLogger.h"
#include "tools/sim/vm/SimTimedSteps.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

KX_BUILD_STAMP();

namespace sim {

namespace {

constexpr size_t kFrame = 12;

// A frame is good when its first and last bytes are right and all twelve bytes, check byte
// included, add up to 0 modulo 256.
bool GoodFrame(const uint8_t* f)
{
    if (f[0] != 0x0C || f[11] != 0xF3)
        return false;
    unsigned sum = 0;
    for (size_t i = 0; i < kFrame; ++i)
        sum += f[i];
    return (sum & 0xFF) == 0;
}

} // namespace

CSimVideoMatrix::CSimVideoMatrix(std::vector<int> addresses) : m_addresses(std::move(addresses)) {}

kit::Bytes CSimVideoMatrix::Frame(uint8_t command, int address, const uint8_t data[4])
{
    kit::Bytes f = {0x0C, command, 0, 0, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
                    data[0], data[1], data[2], data[3], 0, 0xF3};
    unsigned sum = 0;
    for (uint8_t b : f)
        sum += b;
    // The check byte brings the sum to 0 modulo 256. Command 0x95 for address 1 with zero data
    // adds up to 0x195, so the check is 0x100 - 0x95 = 0x6B. A sum already at 0 gives 0x100, which
    // the cast turns into 0.
    f[10] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return f;
}

bool CSimVideoMatrix::Serves(int address) const
{
    return m_addresses.empty() || std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

CSimVideoMatrix::Unit& CSimVideoMatrix::UnitOf(int address)
{
    for (auto& u : m_units)
        if (u.first == address)
            return u.second;
    // Growing the vector can move the units, so a reference from an earlier call must not be kept
    // across this one.
    m_units.emplace_back(address, Unit{});
    return m_units.back().second;
}

void CSimVideoMatrix::SetRoute(int address, int input, int output)
{
    if (output >= 0 && output < kOutputs)
        UnitOf(address).routes[static_cast<size_t>(output)] =
            input >= 0 && input < kInputs ? static_cast<uint8_t>(input) : kNone;
}

std::array<uint8_t, CSimVideoMatrix::kOutputs> CSimVideoMatrix::Routes(int address) const
{
    for (const auto& u : m_units)
        if (u.first == address)
            return u.second.routes;
    // An address without a unit reads as all outputs cleared, and the const method creates
    // nothing.
    return Unit{}.routes;
}

int CSimVideoMatrix::Requests(uint8_t command) const
{
    return m_counts[command];
}

std::vector<kit::Bytes> CSimVideoMatrix::Frames() const
{
    return m_frames;
}

void CSimVideoMatrix::Answer(const kit::Bytes& f, kit::SimWire& wire)
{
    const int address = f[4] | (f[5] << 8);
    // Recorded before the address and silence checks, so Frames and Requests also show requests
    // that get no answer.
    m_frames.push_back(f);
    ++m_counts[f[1]];
    if (!Serves(address) || m_silent)
        return;
    const int64_t now = wire.NowMs();
    if (m_garbage || (m_garbageUntil >= 0 && now < m_garbageUntil)) {
        kit::Bytes noise(kFrame);
        for (auto& b : noise) {
            m_noise = m_noise * 1103515245u + 12345u;
            b = static_cast<uint8_t>(m_noise >> 16);
        }
        wire.Send(noise);
        return;
    }
    Unit& u = UnitOf(address);
    kit::Bytes reply;
    // The top bit is ignored, so 0x15 and 0x95 both read the routes, though Requests counts them
    // apart.
    switch (f[1] & 0x7F) {
    case 0x00: // configure: the matrix tells its configuration
        reply = Frame(0x81, address, u.config.data());
        break;
    case 0x14: // set routes; 0x3F (none) clears an output
        for (size_t o = 0; o < kOutputs; ++o)
            u.routes[o] = f[6 + o] < kInputs ? f[6 + o] : kNone;
        reply = Frame(0x95, address, u.routes.data());
        break;
    case 0x15: // read routes
        reply = Frame(0x95, address, u.routes.data());
        break;
    default:
        return;
    }
    // Changing the check byte by a nonzero XOR always breaks the sum, while the rest of the answer
    // stays right.
    if (m_badCheck || (m_badCheckUntil >= 0 && now < m_badCheckUntil))
        reply[10] ^= 0x5A;
    wire.Send(reply);
}

void CSimVideoMatrix::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    m_rx.insert(m_rx.end(), data, data + n);
    size_t i = 0;
    // Fewer than 12 bytes stay in m_rx until more arrive, so a frame may come in pieces.
    while (m_rx.size() - i >= kFrame) {
        if (m_rx[i] == 0x0C && GoodFrame(&m_rx[i])) {
            Answer(kit::Bytes(m_rx.begin() + static_cast<long>(i), m_rx.begin() + static_cast<long>(i + kFrame)), wire);
            i += kFrame;
        } else {
            ++m_bad;
            // Only one byte is dropped, because a real frame may begin inside the bytes that
            // failed.
            ++i;
        }
    }
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(i));
}

void CSimVideoMatrix::OnIdle(kit::SimWire& wire)
{
    const int64_t now = wire.NowMs();
    // Scenario time starts at the first idle call after loading, not at the load itself.
    if (m_start < 0)
        m_start = now;
    // Steps that came due since the last call all run now, in time order.
    while (m_nextStep < m_steps.size() && now - m_start >= m_steps[m_nextStep].atMs) {
        const Step& s = m_steps[m_nextStep++];
        switch (s.kind) {
        case Step::ROUTE:
            for (auto& u : m_units)
                u.second.routes[static_cast<size_t>(s.output)] = static_cast<uint8_t>(s.input);
            // Before any request there may be no unit to switch. One is then made for the first
            // served address, or for address 1 when all are served.
            if (m_units.empty())
                UnitOf(m_addresses.empty() ? 1 : m_addresses[0]).routes[static_cast<size_t>(s.output)] =
                    static_cast<uint8_t>(s.input);
            break;
        case Step::SILENCE: m_silent = true; break;
        case Step::RESUME: m_silent = false; break;
        // Counted from the moment the step runs, so a late idle call does not shorten the fault.
        case Step::GARBAGE: m_garbageUntil = now + s.forMs; break;
        case Step::BAD_CHECK: m_badCheckUntil = now + s.forMs; break;
        }
    }
}

bool CSimVideoMatrix::LoadScenario(const std::string& text, std::string& error)
{
    std::istringstream all(text);
    std::string line;
    int number = 0;
    std::vector<Step> steps;
    while (std::getline(all, line)) {
        ++number;
        Step s;
        std::istringstream in;
        std::string err;
        if (!SplitTimedLine(line, s.atMs, in, err))
            continue;
        std::string what;
        if (err.empty() && !(in >> what))
            err = "expected an event";
        if (err.empty()) {
            if (what == "route") {
                s.kind = Step::ROUTE;
                if (!(in >> s.input >> s.output) || s.input < 0 || s.input >= kInputs || s.output < 0 ||
                    s.output >= kOutputs)
                    err = "expected \"route <input 0..7> <output 0..3>\"";
            } else if (what == "silence") {
                s.kind = Step::SILENCE;
            } else if (what == "resume") {
                s.kind = Step::RESUME;
            } else if (what == "garbage" || what == "bad-check") {
                s.kind = what == "garbage" ? Step::GARBAGE : Step::BAD_CHECK;
                std::string f;
                // Without "for" the fault lasts one second.
                s.forMs = 1000;
                if (in >> f && (f != "for" || !ParseSimTime(in, s.forMs)))
                    err = "expected \"" + what + " for <time> s\"";
            } else {
                err = "unknown event " + what;
            }
        }
        if (!err.empty()) {
            error = "line " + std::to_string(number) + ": " + err;
            return false;
        }
        steps.push_back(s);
    }
    // OnIdle stops at the first step not yet due, so the steps must be sorted. Lines with the same
    // time keep their order in the file.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    // Reached only when every line was read; after an error the earlier scenario stays in force.
    m_steps = std::move(steps);
    m_nextStep = 0;
    m_start = -1;
    return true;
}

std::unique_ptr<kit::SimModel> MakeVideoMatrix(const std::vector<int>& addresses, const std::string& script)
{
    auto m = std::make_unique<CSimVideoMatrix>(addresses);
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !m->LoadScenario(text.str(), error)) {
            std::fprintf(stderr, "%s: %s\n", script.c_str(), in ? error.c_str() : "cannot be read");
            return nullptr;
        }
    }
    return m;
}

} // namespace sim
