#include "tools/sim/kxs1/SimOneWayKxs.h"

#include "core/base/KxLogger.h"
#include "tools/sim/vm/SimTimedSteps.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

KX_BUILD_STAMP();

namespace sim {

CSimOneWayKxs::CSimOneWayKxs() = default;

kit::Bytes CSimOneWayKxs::Report(char letter, int a, int b)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c%03d%03d", letter, a % 1000, b % 1000);
    kit::Bytes out(text, text + 7);
    out.push_back(0);
    return out;
}

void CSimOneWayKxs::QueueReport(char letter, int a, int b)
{
    m_queued.push_back(Report(letter, a, b));
}

void CSimOneWayKxs::QueueRaw(const std::string& text)
{
    kit::Bytes raw(text.begin(), text.end());
    raw.push_back(0);
    m_queued.push_back(raw);
}

void CSimOneWayKxs::Send(const kit::Bytes& bytes, kit::SimWire& wire)
{
    if (m_silent)
        return;
    wire.Send(bytes);
    ++m_sent;
}

void CSimOneWayKxs::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    (void)wire;
    m_rx.append(reinterpret_cast<const char*>(data), n);
    for (;;) {
        const size_t r = m_rx.find("rrr"), q = m_rx.find("qqq");
        const size_t at = std::min(r, q);
        if (at == std::string::npos)
            break;
        if (at == r)
            ++m_resets;
        else
            ++m_restarts;
        m_rx.erase(0, at + 3);
    }
    if (m_rx.size() > 2)
        m_rx.erase(0, m_rx.size() - 2); // keep what could start a command
}

void CSimOneWayKxs::OnIdle(kit::SimWire& wire)
{
    const int64_t now = wire.NowMs();
    if (m_start < 0)
        m_start = now;
    for (const kit::Bytes& b : m_queued)
        Send(b, wire);
    m_queued.clear();
    while (m_nextStep < m_steps.size() && now - m_start >= m_steps[m_nextStep].atMs) {
        const Step& s = m_steps[m_nextStep++];
        switch (s.kind) {
        case Step::REPORT: Send(Report(s.letter, s.a, s.b), wire); break;
        case Step::RAW: {
            kit::Bytes raw(s.raw.begin(), s.raw.end());
            raw.push_back(0);
            Send(raw, wire);
            break;
        }
        case Step::SILENCE: m_silent = true; break;
        case Step::RESUME: m_silent = false; break;
        case Step::GARBAGE: m_garbageUntil = now + s.forMs; break;
        case Step::REPEAT:
            m_nextStep = 0;
            m_start = now;
            return;
        }
    }
    if (m_garbageUntil >= 0 && now < m_garbageUntil && !m_silent) {
        kit::Bytes noise(3);
        for (auto& b : noise) {
            m_noise = m_noise * 1103515245u + 12345u;
            b = static_cast<uint8_t>(m_noise >> 16);
        }
        wire.Send(noise);
    }
    if (m_walker && m_steps.empty() && (m_lastWalk < 0 || now - m_lastWalk >= 1000)) {
        m_lastWalk = now;
        m_walkAngle = (m_walkAngle + 10) % 360;
        Send(Report('a', m_walkAngle, 100 + m_walkAngle / 4), wire);
    }
}

bool CSimOneWayKxs::LoadScenario(const std::string& text, std::string& error)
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
            if (what == "report") {
                s.kind = Step::REPORT;
                std::string letter;
                if (!(in >> letter >> s.a >> s.b) || letter.size() != 1 || s.a < 0 || s.a > 999 || s.b < 0 ||
                    s.b > 999)
                    err = "expected \"report <letter> <0..999> <0..999>\"";
                else
                    s.letter = letter[0];
            } else if (what == "raw") {
                s.kind = Step::RAW;
                if (!(in >> s.raw) || s.raw.size() > 64)
                    err = "expected \"raw <text>\"";
            } else if (what == "silence") {
                s.kind = Step::SILENCE;
            } else if (what == "resume") {
                s.kind = Step::RESUME;
            } else if (what == "repeat") {
                s.kind = Step::REPEAT;
            } else if (what == "garbage") {
                s.kind = Step::GARBAGE;
                std::string f;
                s.forMs = 1000;
                if (in >> f && (f != "for" || !ParseSimTime(in, s.forMs)))
                    err = "expected \"garbage for <time> s\"";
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
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    m_steps = std::move(steps);
    m_nextStep = 0;
    m_start = -1;
    return true;
}

std::unique_ptr<kit::SimModel> MakeOneWayKxs(const std::string& script)
{
    auto m = std::make_unique<CSimOneWayKxs>();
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

plat::SerialSettings OneWayKxsLine()
{
    plat::SerialSettings s;
    s.baud = 19200;
    s.dataBits = 7;
    return s;
}

} // namespace sim
