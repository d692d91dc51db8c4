/*
 * Simulates a KXS sensor whose replies are built from state that a timed scenario changes.
 * Scenario text becomes steps sorted by time; incoming bytes and idle ticks first play the steps
 * that are due, which add targets, switch faults on and off or force a mode. OnRequest then turns
 * one payload into one reply, sent straight to the harness's wire or through a proxy that delays
 * or scrambles it. Hidden zones and calibration tables are written to a staging copy that readers
 * see only after the closing packet. File requests arrive in pieces, run when the last piece is
 * in, and leave a reply that is fetched in pieces.
 */
#include "tools/sim/kxs/SimKxsSensor.h"

#include "drivers/kxs/KxKxsWire.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "core/base/KxLogger.h"
#include "core/base/KxText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

KX_BUILD_STAMP();

namespace sim {

// ---------------------------------------------------------------- scenario

namespace {

// sim::ParseSimTime's twin but for negative times, which a KXS scenario takes ("at -1 s" plays at once).
bool ParseSeconds(std::istringstream& in, int64_t& ms)
{
    double v = 0;
    std::string unit;
    if (!(in >> v))
        return false;
    if (!(in >> unit))
        return false;
    // Adding 0.5 before the cast rounds a positive time to the nearest millisecond: 1.2346 s is
    // 1234.6, plus 0.5 gives 1235.1, cut to 1235. On a failed parse ms keeps its old value.
    if (unit == "s")
        ms = static_cast<int64_t>(v * 1000.0 + 0.5);
    else if (unit == "ms")
        ms = static_cast<int64_t>(v + 0.5);
    else
        return false;
    return true;
}

} // namespace

// Steps are appended as their lines pass, so after a failure the lines before the bad one are
// already in steps; a caller that wants all or nothing must parse into a list of its own. Parsing
// stops at the first bad line, named in error.
bool ParseKxsScenario(const std::string& text, std::vector<KxsScenarioStep>& steps, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // The line was counted before its comment is cut and blank lines are skipped, so the
        // number in an error matches the one an editor shows.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        // Returns false so that a check can set the error and leave the parser in one statement.
        auto fail = [&](const char* why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // A new step for each line, so options left out take the step's defaults and nothing
        // carries over from the line above.
        KxsScenarioStep s;
        if (word != "at" || !ParseSeconds(in, s.atMs))
            return fail("expected \"at <time> s\"");
        std::string what;
        if (!(in >> what))
            return fail("expected an event");
        // For example "at 2 s target at 90 deg 0.5 of range width 3 for 5 s" gives atMs 2000,
        // angle 90, distance 0.5, width 3 and forMs 5000. Both target forms share this grammar;
        // only the kind, and with it the encoding in Targets, differs.
        if (what == "target" || what == "dekart-target") {
            s.kind = what == "target" ? KxsScenarioStep::TARGET : KxsScenarioStep::DEKART_TARGET;
            std::string w1, w2, w3, w4;
            if (!(in >> w1 >> s.angle >> w2) || w1 != "at" || w2 != "deg")
                return fail("expected \"target at <angle> deg\"");
            if (!(in >> s.distance >> w3 >> w4) || w3 != "of" || w4 != "range")
                return fail("expected \"<fraction> of range\"");
            // 360 is refused because it is the same direction as 0, while a distance of exactly 0
            // or 1 is allowed.
            if (s.angle < 0 || s.angle >= 360 || s.distance < 0 || s.distance > 1)
                return fail("angle or distance out of range");
            std::string opt;
            // Options may come in any order up to the end of the line, and a repeated one
            // overwrites the earlier value.
            while (in >> opt) {
                if (opt == "head") {
                    if (!(in >> s.head) || s.head < 0 || s.head > 1)
                        return fail("head is 0 or 1");
                } else if (opt == "wide") {
                    s.targetKind = 4;
                } else if (opt == "width") {
                    if (!(in >> s.width))
                        return fail("width needs a number");
                } else if (opt == "for") {
                    if (!ParseSeconds(in, s.forMs))
                        return fail("expected \"for <time> s\"");
                } else {
                    return fail("unknown target option");
                }
            }
        } else if (what == "silence") {
            s.kind = KxsScenarioStep::SILENCE;
        } else if (what == "resume") {
            s.kind = KxsScenarioStep::RESUME;
        } else if (what == "garbage") {
            s.kind = KxsScenarioStep::GARBAGE;
            std::string f;
            // With nothing after the word the read fails and the noise lasts one second; any other
            // word than "for" is an error.
            if (in >> f) {
                if (f != "for" || !ParseSeconds(in, s.forMs))
                    return fail("expected \"garbage for <time> s\"");
            } else {
                s.forMs = 1000;
            }
        } else if (what == "wrong-mode") {
            s.kind = KxsScenarioStep::WRONG_MODE;
            if (!(in >> s.value) || s.value < 1 || s.value > 15)
                return fail("wrong-mode needs a mode 1..15");
        } else if (what == "right-mode") {
            s.kind = KxsScenarioStep::RIGHT_MODE;
        } else if (what == "slow") {
            s.kind = KxsScenarioStep::SLOW;
            int64_t ms = 0;
            // The limit keeps a delay under a minute and lets the cast to int below lose nothing.
            // A delay of 0 has the same effect as "fast".
            if (!ParseSeconds(in, ms) || ms < 0 || ms > 60000)
                return fail("expected \"slow <time> ms\"");
            s.value = static_cast<int>(ms);
        } else if (what == "fast") {
            s.kind = KxsScenarioStep::FAST;
        } else if (what == "flip" || what == "blind") {
            // Only the value is read, so the head stays at the step's default. The 0..255 range is
            // what fits the single byte Targets sends.
            s.kind = what == "flip" ? KxsScenarioStep::FLIP : KxsScenarioStep::BLIND;
            if (!(in >> s.value) || s.value < 0 || s.value > 255)
                return fail("expected a value 0..255");
        } else if (what == "error") {
            std::string e;
            if (!(in >> e) || e != "no-zero-mark")
                return fail("known error: no-zero-mark");
            s.kind = KxsScenarioStep::ERROR_NO_ZERO_MARK;
        } else if (what == "voltage-low") {
            s.kind = KxsScenarioStep::VOLTAGE_LOW;
        } else if (what == "no-state2") {
            s.kind = KxsScenarioStep::NO_STATE2;
        } else if (what == "state2") {
            s.kind = KxsScenarioStep::STATE2;
        } else {
            return fail("unknown event");
        }
        steps.push_back(s);
    }
    return true;
}

// ---------------------------------------------------------------- model

CSimKxsSensor::CSimKxsSensor(uint8_t address) : m_address(address) { Restart(); }

// Scenario time, in milliseconds since the last Restart. Step times, target ends and the end of
// the noise are on this clock; delayed replies are on the wire's clock instead, and the two must
// not be mixed.
int64_t CSimKxsSensor::Now() const { return plat::GetClock().MonotonicMs() - m_origin; }

// Moves the zero of scenario time to now. Steps already played are gone from the list and do not
// play again, and end times already computed are not shifted.
void CSimKxsSensor::Restart() { m_origin = plat::GetClock().MonotonicMs(); }

void CSimKxsSensor::AddSteps(const std::vector<KxsScenarioStep>& steps)
{
    // RunSteps looks only at the front of the list, so it must stay sorted after each addition.
    // The sort is stable so that steps with the same time play in the order they were added:
    // "silence" then "resume" at 5 s ends with the sensor answering.
    m_steps.insert(m_steps.end(), steps.begin(), steps.end());
    std::stable_sort(m_steps.begin(), m_steps.end(),
                     [](const KxsScenarioStep& a, const KxsScenarioStep& b) { return a.atMs < b.atMs; });
}

bool CSimKxsSensor::LoadScenario(const std::string& text, std::string& error)
{
    // Parsed into a local list first, so a scenario with a bad line adds no steps at all.
    std::vector<KxsScenarioStep> steps;
    if (!ParseKxsScenario(text, steps, error))
        return false;
    AddSteps(steps);
    return true;
}

// Adds a target at once, without a scenario. Its end time of 0 means it is reported in one reply
// and then dropped by Targets.
void CSimKxsSensor::AddTarget(double angle, double distance, int head, int kind, int width)
{
    KxsScenarioStep s;
    s.angle = angle;
    s.distance = distance;
    s.head = head;
    s.targetKind = kind;
    s.width = width;
    m_targets.push_back({s, 0, false});
}

// Plays the steps whose time has come, in order. It runs on bytes, on idle ticks and again for
// each request, which does no harm because a played step is removed first.
void CSimKxsSensor::RunSteps()
{
    const int64_t now = Now();
    while (!m_steps.empty() && m_steps.front().atMs <= now) {
        // Copied, not referenced, because the erase on the next line would leave a reference
        // pointing at a different step.
        const KxsScenarioStep s = m_steps.front();
        m_steps.erase(m_steps.begin());
        switch (s.kind) {
        case KxsScenarioStep::TARGET:
        case KxsScenarioStep::DEKART_TARGET:
            // The lifetime counts from the moment the step is played, not from its written time: a
            // step for 5000 ms played at 2010 ends at 7010. 0 marks a target that is reported
            // once.
            m_targets.push_back({s, s.forMs > 0 ? now + s.forMs : 0, false});
            break;
        case KxsScenarioStep::SILENCE: m_silent = true; break;
        case KxsScenarioStep::RESUME: m_silent = false; break;
        case KxsScenarioStep::GARBAGE: m_garbageUntil = now + s.forMs; break;
        // Affects the next set-mode request only; the mode the sensor is in now does not change
        // until then.
        case KxsScenarioStep::WRONG_MODE: m_wrongMode = s.value; break;
        case KxsScenarioStep::RIGHT_MODE: m_wrongMode = 0; break;
        case KxsScenarioStep::SLOW: m_delayMs = s.value; break;
        case KxsScenarioStep::FAST: m_delayMs = 0; break;
        case KxsScenarioStep::FLIP: m_flips.push_back({s.head, s.value}); break;
        case KxsScenarioStep::BLIND: m_blinds.push_back({s.head, s.value}); break;
        case KxsScenarioStep::ERROR_NO_ZERO_MARK: m_noZeroMark = true; break;
        case KxsScenarioStep::VOLTAGE_LOW: m_voltageLow = true; break;
        case KxsScenarioStep::NO_STATE2: m_state2 = false; break;
        case KxsScenarioStep::STATE2: m_state2 = true; break;
        }
    }
}

namespace {

// Sends through the harness after a delay, or as noise.
class ProxyWire : public kit::SimWire
{
public:
    // Holds pointers to the sensor's queue and noise state, so both outlive this object, which
    // exists for a single OnBytes call. A null noise pointer means bytes pass unchanged.
    ProxyWire(kit::SimWire& wire, std::deque<std::pair<int64_t, kit::Bytes>>* delayed, int delayMs, uint32_t* noise)
        : m_wire(wire), m_delayed(delayed), m_delay(delayMs), m_noise(noise)
    {
    }
    void Send(const kit::Bytes& bytes) override
    {
        kit::Bytes out = bytes;
        if (m_noise)
            for (auto& b : out) {
                *m_noise = *m_noise * 1103515245u + 12345u;
                // The byte is taken from bits 16..23 because the low bits of such a generator
                // repeat after short periods. The state is kept between replies, so the noise goes
                // on instead of starting over; the length of the message is kept.
                b = static_cast<uint8_t>(*m_noise >> 16);
            }
        // The due time is on the harness wire's clock, the one OnIdle compares with. The bytes are
        // scrambled before they are queued, so a reply made during the noise stays noise even if
        // it leaves after it.
        if (m_delay > 0)
            m_delayed->push_back({m_wire.NowMs() + m_delay, out});
        else
            m_wire.Send(out);
    }
    int64_t NowMs() const override { return m_wire.NowMs(); }

private:
    kit::SimWire& m_wire;
    std::deque<std::pair<int64_t, kit::Bytes>>* m_delayed;
    int m_delay;
    uint32_t* m_noise;
};

} // namespace

void CSimKxsSensor::OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire)
{
    // Steps come first, so that a fault due by now already applies to the bytes just received.
    RunSteps();
    // A negative end time means no noise has been asked for. The choice is made once for the whole
    // call.
    const bool garbage = m_garbageUntil >= 0 && Now() < m_garbageUntil;
    if (!garbage && m_delayMs <= 0) {
        // The usual path needs no proxy: with neither noise nor delay the base model works on the
        // harness's wire directly.
        kit::MdSimModel::OnBytes(data, n, wire);
        return;
    }
    ProxyWire proxy(wire, &m_delayed, m_delayMs, garbage ? &m_noise : nullptr);
    kit::MdSimModel::OnBytes(data, n, proxy);
}

void CSimKxsSensor::OnIdle(kit::SimWire& wire)
{
    RunSteps();
    // The wire's clock, not Now(), because the queue was stamped with it.
    const int64_t now = wire.NowMs();
    // Only the front is tested, so queued replies leave in the order they were queued. One queued
    // at 1000 with a delay of 500 holds back one queued at 1100 with a delay of 100 until 1500.
    while (!m_delayed.empty() && m_delayed.front().first <= now) {
        wire.Send(m_delayed.front().second);
        m_delayed.pop_front();
    }
}

// Appends what the sensor has to report to r, in the item format of the polling command; here wire
// is that command's code, not a connection. Reporting consumes: flips, blinds, the zero mark error
// and targets without a lifetime are gone after the reply that carries them, so the next poll does
// not repeat them.
void CSimKxsSensor::Targets(int wire, std::vector<uint8_t>& r)
{
    const int64_t now = Now();
    for (auto it = m_targets.begin(); it != m_targets.end();) {
        const KxsScenarioStep& s = it->step;
        // Remembered so that an item that makes the reply too long can be cut off again whole.
        const size_t before = r.size();
        if (wire == KXS::CMD_STATE) {
            KxsEncodeState0Target(r, s.head, s.targetKind, s.angle, s.distance, s.width);
        } else if (s.kind == KxsScenarioStep::DEKART_TARGET) {
            const double a = s.angle * 3.14 / 180.0; // the sensor's own 3.14, as the driver reads it
            // Full range is 2047, the largest 11-bit magnitude. At 90 degrees and 0.5 of range, a
            // is 1.57, so x is 1023.5 * 0.0008, rounded to 1, and y is 1023.
            int x = static_cast<int>(std::lround(s.distance * 2047.0 * std::cos(a)));
            int y = static_cast<int>(std::lround(s.distance * 2047.0 * std::sin(a)));
            // Signs are taken before the magnitudes because the item carries them as separate
            // bits, not as two's complement.
            const int sx = x < 0, sy = y < 0;
            x = std::min(std::abs(x), 0x7FF);
            y = std::min(std::abs(y), 0x7FF);
            const bool w = s.width != 0;
            // The length leaves out itself and the type byte: one head byte and three coordinate
            // bytes make 4, and the 32-bit width makes it 8.
            r.push_back(w ? 8 : 4);
            r.push_back(w ? KXS::S2_IT_TARGET_DEKART_WIDTH : KXS::S2_IT_TARGET_DEKART);
            r.push_back(static_cast<uint8_t>((s.targetKind == 4 ? 0x10 : 0) | (s.head & 0x0F)));
            // Packs both signs and the top three bits of each magnitude: bit 7 and bits 5..3 for
            // x, bit 6 and bits 2..0 for y. With x 1 and y 1023 (0x3FF) the three bytes are 0x03,
            // 0x01, 0xFF.
            r.push_back(static_cast<uint8_t>((sx << 7) | (sy << 6) | ((x >> 8) << 3) | (y >> 8)));
            r.push_back(static_cast<uint8_t>(x & 0xFF));
            r.push_back(static_cast<uint8_t>(y & 0xFF));
            if (w)
                KxsPut32BE(r, static_cast<uint32_t>(s.width));
        } else {
            KxsEncodeState2Polar(r, s.head, s.targetKind, s.angle, s.distance, s.width);
        }
        if (r.size() > static_cast<size_t>(KXS::MAX_PAYLOAD)) {
            r.resize(before); // the rest waits for the next poll
            break;
        }
        it->sent = true;
        // Tested after the target was encoded, so one whose time ran out between polls is still
        // reported once more: with an end at 7010, a poll at 7200 carries it and then drops it.
        if (it->untilMs == 0 || now >= it->untilMs)
            it = m_targets.erase(it);
        else
            ++it;
    }
    // The first state format marks these items with bit 7 and the head with bit 6 of one byte; the
    // second gives length, type and head a byte each.
    for (auto& f : m_flips) {
        if (wire == KXS::CMD_STATE) {
            r.push_back(static_cast<uint8_t>(0x80 | (f.first ? 0x40 : 0) | KXS::TT_FLIP));
            r.push_back(static_cast<uint8_t>(f.second));
        } else {
            r.insert(r.end(), {3, KXS::S2_IT_FLIP, static_cast<uint8_t>(f.first), 0, static_cast<uint8_t>(f.second)});
        }
    }
    m_flips.clear();
    for (auto& b : m_blinds) {
        if (wire == KXS::CMD_STATE) {
            r.push_back(static_cast<uint8_t>(0x80 | (b.first ? 0x40 : 0) | KXS::TT_BLIND));
            r.push_back(static_cast<uint8_t>(b.second));
        } else {
            // This form keeps only seven bits of the value, so 200 goes out as 72, while the first
            // state format sends it whole.
            r.insert(r.end(), {2, KXS::S2_IT_BLIND, static_cast<uint8_t>(b.first), static_cast<uint8_t>(b.second & 0x7F)});
        }
    }
    m_blinds.clear();
    if (m_noZeroMark) {
        if (wire == KXS::CMD_STATE)
            r.insert(r.end(), {0x01, 0xFF, 0xFF});
        else
            KxsEncodeState2Flags(r, 0x04);
        m_noZeroMark = false;
    }
}

// Builds the reply to one request, or returns false when there is to be none: a request too short
// to hold address and command, one for another address, or a silenced sensor.
bool CSimKxsSensor::OnRequest(const uint8_t* p, int n, kit::Bytes& reply)
{
    if (n < 2 || p[0] != m_address)
        return false;
    RunSteps();
    const int wire = p[1];
    // Counted before the silence check, so a test can see that requests still arrive while they go
    // unanswered.
    ++m_counts[static_cast<size_t>(wire)];
    if (m_silent)
        return false;
    const uint8_t* d = p + 2;
    const int dn = n - 2;
    // The reply opens with the address and the command. A command that is refused as unknown has
    // the second byte replaced later, so r[1] must stay the command's place.
    std::vector<uint8_t> r = {m_address, static_cast<uint8_t>(wire)};
    // Sends back at most the bytes that came, so a short request gives a short echo and no read
    // past its end.
    auto echo = [&](int count) { r.insert(r.end(), d, d + std::min(count, dn)); };
    switch (wire) {
    case KXS::CMD_STATE:
        Targets(wire, r);
        break;
    case KXS::CMD_STATE_2:
        // Answers just as the default branch does for a command it does not know.
        if (!m_state2) {
            r[1] = KXS::CMD_UNSUPPORTED;
            break;
        }
        Targets(wire, r);
        break;
    case KXS::CMD_SET_MODE: {
        // The mode is the low four bits, or 0 for an empty request. A forced wrong mode is really
        // entered, not just reported, so the commands tied to modes 2, 3 and 4 see it too.
        const int want = dn > 0 ? d[0] & 0x0F : 0;
        m_mode = m_wrongMode ? m_wrongMode : want;
        r.push_back(static_cast<uint8_t>(m_mode));
        break;
    }
    case KXS::CMD_GET_VOLTAGE:
        r.push_back(m_voltageLow ? 1 : 0);
        break;
    case KXS::CMD_CAMERA:
        Camera(d, dn, r);
        break;
    // Acknowledged with address and command alone; no state is reset.
    case KXS::CMD_QUIT:
    case KXS::CMD_RESET:
    case KXS::CMD_RESTART:
    case KXS::CMD_FULL_RESET:
        break;
    case KXS::CMD_BORDER: {
        if (m_mode != 2) {
            r.push_back(0x80); // needs the border mode
            break;
        }
        // A 9-bit code whose top bit travels in bit 4 of the first byte. The two readings are made
        // from it, so a test can predict them: code 300 gives a = 812 and b = 700.
        const int c = dn >= 2 ? (((d[0] & 0x10) << 4) | d[1]) : 0;
        const int a = (512 + c) & 0x3FF, b = (1000 - c) & 0x3FF;
        // Gathers the high bits: bit 8 of c in bit 4, bits 9..8 of a in bits 3..2 and those of b
        // in bits 1..0. For 300, 812 and 700 this is 0x1E, followed by the low bytes 0x2C, 0x2C
        // and 0xBC.
        r.push_back(static_cast<uint8_t>(((c >> 4) & 0x10) | ((a >> 6) & 0x0C) | ((b >> 8) & 0x03)));
        r.push_back(static_cast<uint8_t>(c & 0xFF));
        r.push_back(static_cast<uint8_t>(a & 0xFF));
        r.push_back(static_cast<uint8_t>(b & 0xFF));
        break;
    }
    case KXS::CMD_FULL_BORDER: {
        const int c = dn >= 2 ? ((d[0] << 8) | d[1]) : 0;
        // The mask wraps a negative difference into 12 bits: for c = 5000, a is 904 and b is -905,
        // which becomes 3191.
        const int a = c % 4096, b = (4095 - c) & 0xFFF;
        // c goes out as 13 bits with bit 7 of its first byte set, and the high nibbles of a and b
        // share the third byte. For 5000 the reply is 0x93, 0x88, 0x3C, 0x88, 0x77.
        r.push_back(static_cast<uint8_t>(0x80 | ((c >> 8) & 0x1F)));
        r.push_back(static_cast<uint8_t>(c & 0xFF));
        r.push_back(static_cast<uint8_t>(((a >> 4) & 0xF0) | ((b >> 8) & 0x0F)));
        r.push_back(static_cast<uint8_t>(a & 0xFF));
        r.push_back(static_cast<uint8_t>(b & 0xFF));
        break;
    }
    case KXS::CMD_PARAMETERS:
        // Bit 7 of the first byte asks for a write, which needs all 13 parameter bytes after it; a
        // shorter one changes nothing. Reads and writes both answer with the values now held, and
        // bit 6 is handed back as it came.
        if (dn >= 14 && (d[0] & 0x80))
            std::memcpy(m_parameters.data(), d + 1, 13);
        r.push_back(static_cast<uint8_t>(0x80 | (dn > 0 ? d[0] & 0x40 : 0)));
        r.insert(r.end(), m_parameters.begin(), m_parameters.begin() + 13);
        break;
    case KXS::CMD_GET_SERIAL:
    case KXS::CMD_SET_SERIAL:
    case KXS::CMD_SET_ADDRESS:
        // The second byte is the serial's length and must fit in what arrived, or the old serial
        // stays. Setting the address also stores a serial, but m_address does not change here.
        if (wire != KXS::CMD_GET_SERIAL && dn >= 2 && 2 + d[1] <= dn)
            m_serial.assign(d + 2, d + 2 + d[1]);
        r.push_back(dn > 0 ? d[0] : 0);
        r.push_back(static_cast<uint8_t>(m_serial.size()));
        r.insert(r.end(), m_serial.begin(), m_serial.end());
        break;
    case KXS::CMD_GET_VERSION: {
        const char v[] = "KXS SIM 1.0";
        // Less one for the string's closing zero, so the length is 11 and the zero is not sent.
        r.push_back(sizeof(v) - 1);
        r.insert(r.end(), v, v + sizeof(v) - 1);
        break;
    }
    case KXS::CMD_SET_COMM_SPEED:
        echo(4);
        break;
    case KXS::CMD_GET_CAMERA_PARAMETERS:
    case KXS::CMD_SET_CAMERA_PARAMETERS:
        // As in the pairs below, read and write share the reply, so a write is answered with what
        // is now stored. A write that is too short leaves the old values, and the sender can tell
        // by comparing.
        if (wire == KXS::CMD_SET_CAMERA_PARAMETERS && dn >= 6)
            std::memcpy(m_cameraParameters.data(), d, 6);
        r.insert(r.end(), m_cameraParameters.begin(), m_cameraParameters.end());
        break;
    case KXS::CMD_GET_RELAY_PARAMETERS:
    case KXS::CMD_SET_RELAY_PARAMETERS:
        if (wire == KXS::CMD_SET_RELAY_PARAMETERS && dn >= 4)
            std::memcpy(m_relayParameters.data(), d, 4);
        r.insert(r.end(), m_relayParameters.begin(), m_relayParameters.end());
        break;
    case KXS::CMD_GET_WIDTH_TABLE:
    case KXS::CMD_SET_WIDTH_TABLE:
        // A count byte, then two bytes an entry, high byte first: 3 entries need 7 bytes. The old
        // table is cleared only once the new one is known to be complete.
        if (wire == KXS::CMD_SET_WIDTH_TABLE && dn >= 1 && 1 + 2 * d[0] <= dn) {
            m_width.clear();
            for (int i = 0; i < d[0]; ++i)
                m_width.push_back(static_cast<uint16_t>((d[1 + 2 * i] << 8) | d[2 + 2 * i]));
        }
        r.push_back(static_cast<uint8_t>(m_width.size()));
        for (uint16_t w : m_width)
            KxsPut16BE(r, w);
        break;
    case KXS::CMD_GET_VOLTAGE_PARAMETERS:
    case KXS::CMD_VOLTAGE_PARAMETERS:
        if (wire == KXS::CMD_VOLTAGE_PARAMETERS && dn >= 1)
            m_voltageParameter = d[0];
        r.push_back(m_voltageParameter);
        break;
    case KXS::CMD_GET_LRF_DISABLE:
    case KXS::CMD_SET_LRF_DISABLE:
        // Low byte first, unlike the width table above.
        if (wire == KXS::CMD_SET_LRF_DISABLE && dn >= 2)
            m_lrfDisable = static_cast<uint16_t>(d[0] | (d[1] << 8));
        KxsPut16(r, m_lrfDisable);
        break;
    case KXS::CMD_GET_ZOOM_TABLE:
    case KXS::CMD_SET_ZOOM_TABLE:
    case KXS::CMD_GET_TILT_TABLE:
    case KXS::CMD_SET_TILT_TABLE: {
        // A reference, so that a write below lands in the chosen table itself.
        auto& t = (wire == KXS::CMD_GET_ZOOM_TABLE || wire == KXS::CMD_SET_ZOOM_TABLE) ? m_zoomTable : m_tiltTable;
        if ((wire == KXS::CMD_SET_ZOOM_TABLE || wire == KXS::CMD_SET_TILT_TABLE) && dn >= 1 && 1 + d[0] <= dn)
            t.assign(d + 1, d + 1 + d[0]);
        r.push_back(static_cast<uint8_t>(t.size()));
        r.insert(r.end(), t.begin(), t.end());
        break;
    }
    case KXS::CMD_GET_HZ_DATA:
        HzGet(d, dn, r);
        break;
    case KXS::CMD_SET_HZ_DATA:
        HzSet(d, dn, r);
        break;
    case KXS::CMD_GET_CALIBRATION_TABLE:
        CalGet(d, dn, r);
        break;
    case KXS::CMD_SET_CALIBRATION_TABLE:
        CalSet(d, dn, r);
        break;
    case KXS::CMD_FS:
        Fs(d, dn, r);
        break;
    case KXS::CMD_GETFILE:
        Upload(d, dn, r);
        break;
    default:
        r[1] = KXS::CMD_UNSUPPORTED;
        break;
    }
    reply = r;
    return true;
}

// Answers a camera subcommand. Position has a reply of its own; the others send back the request's
// record, with the stored focus filled in where it was asked for.
void CSimKxsSensor::Camera(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    const int sub = n > 0 ? d[0] : 0;
    uint8_t c[35] = {};
    // The copy is zeroed and at most 35 bytes are taken, so fields missing from a short request
    // read as 0 and the code below can index it freely.
    std::memcpy(c, d, static_cast<size_t>(std::min(n, 35)));
    // Low byte first and signed: 0xFF, 0xFF is -1, not 65535.
    auto s16 = [&](int at) { return static_cast<int>(static_cast<int16_t>(c[at] | (c[at + 1] << 8))); };
    switch (sub) {
    case KXS::CMD_CAMERA_GOTO_POSITION:
        // The move is over at once, so the fall through answers with the new position.
        m_pan = s16(1), m_tilt = s16(3), m_zoom = s16(5);
        [[fallthrough]];
    case KXS::CMD_CAMERA_GET_POSITION:
        r.push_back(static_cast<uint8_t>(sub));
        KxsPut16(r, m_pan);
        KxsPut16(r, m_tilt);
        KxsPut16(r, m_zoom);
        return;
    case KXS::CMD_CAMERA_IRIS:
        m_iris = c[1] | (c[2] << 8);
        break;
    case KXS::CMD_CAMERA_SET_FOCUS:
        m_focus = c[1] | (c[2] << 8);
        break;
    case KXS::CMD_CAMERA_GET_FOCUS:
        // Written into the copy of the request, which the common reply below sends out.
        c[1] = static_cast<uint8_t>(m_focus), c[2] = static_cast<uint8_t>(m_focus >> 8);
        break;
    default:
        break;
    }
    r.insert(r.end(), c, c + KXS::CameraRecordLength(sub));
}

// Hidden zones: one packet per frame, answered with the request's sequence.
void CSimKxsSensor::HzGet(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    KxsPacket pk;
    // An unreadable packet adds nothing, so the reply is just the address and the command.
    if (!KxsReadHzPacket(d, n, pk))
        return;
    KxsReader in(pk.body, pk.bodyLength);
    std::vector<uint8_t> body;
    // Stays an error until a case has checked its indices, so an unknown type, a missing field and
    // an index out of range all end in the same refusal below.
    int type = KXS::PACKET_ERROR;
    int a = 0, b = 0;
    switch (pk.type) {
    case KXS::HZ_GET_HEADER:
        type = KXS::HZIT_EVT_GET_HEADER;
        KxsPut16(body, static_cast<int>(polygons.size()));
        // The number of rays is 360 or none: the table has a fixed size, and the flag says whether
        // an upload ever filled in a ray.
        KxsPut16(body, raysStored ? 360 : 0);
        KxsPut32(body, static_cast<int32_t>(zoneMask));
        break;
    case KXS::HZ_GET_RAY:
        if (in.U16(a) && a < 360) {
            type = KXS::HZIT_EVT_GET_RAY;
            KxsPut16(body, static_cast<int>(rays[static_cast<size_t>(a)].size()));
        }
        break;
    case KXS::HZ_GET_RAY_LINE:
        // The order matters: a must be known to be below 360 before it is used to find the length
        // of its ray.
        if (in.U16(a) && in.U16(b) && a < 360 && b < static_cast<int>(rays[static_cast<size_t>(a)].size())) {
            type = KXS::HZIT_EVT_GET_RAY_LINE;
            const Line& l = rays[static_cast<size_t>(a)][static_cast<size_t>(b)];
            body.push_back(static_cast<uint8_t>(l.zone));
            KxsPut16(body, l.start);
            KxsPut16(body, l.end);
        }
        break;
    case KXS::HZ_GET_POLYGON:
        if (in.U16(a) && a < static_cast<int>(polygons.size())) {
            type = KXS::HZIT_EVT_GET_POLYGON;
            body.push_back(static_cast<uint8_t>(polygons[static_cast<size_t>(a)].zone));
            KxsPut16(body, static_cast<int>(polygons[static_cast<size_t>(a)].points.size()));
        }
        break;
    case KXS::HZ_GET_POLYGON_POINT:
        if (in.U16(a) && in.U16(b) && a < static_cast<int>(polygons.size()) &&
            b < static_cast<int>(polygons[static_cast<size_t>(a)].points.size())) {
            type = KXS::HZIT_EVT_GET_POLYGON_POINT;
            const auto& pt = polygons[static_cast<size_t>(a)].points[static_cast<size_t>(b)];
            KxsPut16(body, pt.first);
            KxsPut16(body, pt.second);
        }
        break;
    default:
        break;
    }
    // The first byte tells which handler refused: 1 here, 2 in HzSet, 3 in CalGet and 4 in CalSet.
    // The second is the type refused.
    if (type == KXS::PACKET_ERROR)
        body = {1, static_cast<uint8_t>(pk.type)};
    KxsWriteHzPacket(r, type, pk.seq, body);
}

// Writes go to the staging copy only. A header must come first, because it sizes the polygon list;
// then a polygon or ray gives its count before its points or lines are set by index, and the
// closing packet publishes the whole. An upload that breaks off leaves the live zones as they
// were.
void CSimKxsSensor::HzSet(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    KxsPacket pk;
    if (!KxsReadHzPacket(d, n, pk))
        return;
    KxsReader in(pk.body, pk.bodyLength);
    int a = 0, b = 0, c = 0, e = 0, z = 0;
    bool ok = false;
    switch (pk.type) {
    case KXS::HZ_SET_HEADER: {
        int lo = 0, hi = 0;
        ok = in.U16(a) && in.U16(b) && in.U16(lo) && in.U16(hi);
        if (ok) {
            // Starts over from empty polygons and rays, so nothing of an earlier unfinished upload
            // gets into this one.
            m_stagePolygons.assign(static_cast<size_t>(a), Polygon{});
            for (auto& ray : m_stageRays)
                ray.clear();
            // The mask comes as two 16-bit halves, low half first: 0x0001 and 0x8000 make
            // 0x80000001.
            m_stageMask = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
            m_stageRaysStored = false;
        }
        break;
    }
    case KXS::HZ_SET_RAY:
        ok = in.U16(a) && in.U16(b) && a < 360;
        if (ok) {
            // The lines are created zeroed, so one that is never sent stays zero and does not
            // shift the others.
            m_stageRays[static_cast<size_t>(a)].assign(static_cast<size_t>(b), Line{});
            m_stageRaysStored = true;
        }
        break;
    case KXS::HZ_SET_RAY_LINE:
        ok = in.U16(a) && in.U16(b) && in.U8(z) && in.U16(c) && in.U16(e) && a < 360 &&
             b < static_cast<int>(m_stageRays[static_cast<size_t>(a)].size());
        if (ok)
            m_stageRays[static_cast<size_t>(a)][static_cast<size_t>(b)] =
                Line{z, static_cast<uint16_t>(c), static_cast<uint16_t>(e)};
        break;
    case KXS::HZ_SET_POLYGON:
        ok = in.U16(a) && in.U8(z) && in.U16(b) && a < static_cast<int>(m_stagePolygons.size());
        if (ok) {
            m_stagePolygons[static_cast<size_t>(a)].zone = z;
            m_stagePolygons[static_cast<size_t>(a)].points.assign(static_cast<size_t>(b), {0, 0});
        }
        break;
    case KXS::HZ_SET_POLYGON_POINT:
        ok = in.U16(a) && in.U16(b) && in.S16(c) && in.S16(e) && a < static_cast<int>(m_stagePolygons.size()) &&
             b < static_cast<int>(m_stagePolygons[static_cast<size_t>(a)].points.size());
        if (ok)
            m_stagePolygons[static_cast<size_t>(a)].points[static_cast<size_t>(b)] = {static_cast<int16_t>(c),
                                                                                       static_cast<int16_t>(e)};
        break;
    case KXS::HZ_SET_DONE:
        ok = true;
        // Copied, not moved, so the staging copy stays and a repeated closing packet publishes the
        // same zones again.
        polygons = m_stagePolygons;
        rays = m_stageRays;
        zoneMask = m_stageMask;
        raysStored = m_stageRaysStored;
        break;
    default:
        break;
    }
    // Success is answered with the type after the request's and an empty body.
    if (ok)
        KxsWriteHzPacket(r, pk.type + 1, pk.seq, {});
    else
        KxsWriteHzPacket(r, KXS::PACKET_ERROR, pk.seq, {2, static_cast<uint8_t>(pk.type)});
}

void CSimKxsSensor::CalGet(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    KxsPacket pk;
    // The first byte chooses one of two tables and the packet starts after it.
    if (n < 1 || !KxsReadCalPacket(d + 1, n - 1, pk))
        return;
    // Any value but 0 means the second table, which keeps the index within the array.
    const int index = d[0] ? 1 : 0;
    const auto& table = calibration[static_cast<size_t>(index)];
    r.push_back(static_cast<uint8_t>(index));
    std::vector<uint8_t> body;
    if (pk.type == KXS::CT_GET_HEADER) {
        body.push_back(static_cast<uint8_t>(table.size()));
        KxsWriteCalPacket(r, KXS::CIT_EVT_GET_HEADER, pk.seq, body);
    } else if (pk.type == KXS::CT_GET_ITEM && pk.bodyLength >= 1 && pk.body[0] < table.size()) {
        // The pair's second value goes first, matching the order in which CalSet reads it.
        KxsPut16(body, table[pk.body[0]].second);
        KxsPut16(body, table[pk.body[0]].first);
        KxsWriteCalPacket(r, KXS::CIT_EVT_GET_ITEM, pk.seq, body);
    } else {
        KxsWriteCalPacket(r, KXS::PACKET_ERROR, pk.seq, {3, static_cast<uint8_t>(pk.type)});
    }
}

void CSimKxsSensor::CalSet(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    KxsPacket pk;
    if (n < 1 || !KxsReadCalPacket(d + 1, n - 1, pk))
        return;
    const int index = d[0] ? 1 : 0;
    auto& stage = m_stageCal[static_cast<size_t>(index)];
    r.push_back(static_cast<uint8_t>(index));
    KxsReader in(pk.body, pk.bodyLength);
    int a = 0, v1 = 0, v0 = 0;
    if (pk.type == KXS::CT_SET_HEADER && in.U8(a)) {
        // The header fixes the table's size and zeroes it; items are then accepted only below that
        // size.
        stage.assign(static_cast<size_t>(a), {0, 0});
        // The body is read only in the branch whose type matches, since && stops at the type
        // check; the reader is therefore still at its start for the item branch below.
        KxsWriteCalPacket(r, KXS::CIT_EVT_SET_HEADER, pk.seq, {});
    } else if (pk.type == KXS::CT_SET_ITEM && in.U8(a) && in.U16(v1) && in.U16(v0) &&
               a < static_cast<int>(stage.size())) {
        stage[static_cast<size_t>(a)] = {static_cast<uint16_t>(v0), static_cast<uint16_t>(v1)};
        KxsWriteCalPacket(r, KXS::CIT_EVT_SET_ITEM, pk.seq, {});
    } else if (pk.type == KXS::CT_SET_DONE) {
        // Readers see the new table only from here on.
        calibration[static_cast<size_t>(index)] = stage;
        KxsWriteCalPacket(r, KXS::CIT_EVT_SET_DONE, pk.seq, {});
    } else {
        KxsWriteCalPacket(r, KXS::PACKET_ERROR, pk.seq, {4, static_cast<uint8_t>(pk.type)});
    }
}

// ---------------------------------------------------------------- file system

namespace {

void PutRecordHeader(std::vector<uint8_t>& rec, int type, int status)
{
    // Replaces whatever the record held before. The two zeros are the length, which FinishRecord
    // fills in when the record is complete.
    rec = {static_cast<uint8_t>(type), 0, 0, static_cast<uint8_t>(status)};
}

void FinishRecord(std::vector<uint8_t>& rec)
{
    // Low byte first, and the four header bytes count too: a header with a 4-byte handle has
    // length 8.
    rec[1] = static_cast<uint8_t>(rec.size() & 0xFF);
    rec[2] = static_cast<uint8_t>(rec.size() >> 8);
}

void PutEntry(std::vector<uint8_t>& rec, const std::string& name, size_t size)
{
    // The fixed part is 21 bytes, with the size low byte first at 0 and again at 16 and the rest
    // zero; the name follows with a closing zero. An entry for "a.txt" takes 21 + 5 + 1 = 27
    // bytes.
    std::vector<uint8_t> e(21, 0);
    const auto s = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) {
        e[static_cast<size_t>(i)] = static_cast<uint8_t>(s >> (8 * i));
        e[static_cast<size_t>(16 + i)] = static_cast<uint8_t>(s >> (8 * i));
    }
    e.insert(e.end(), name.begin(), name.end());
    e.push_back(0);
    rec.insert(rec.end(), e.begin(), e.end());
}

} // namespace

// Runs the request Fs has put together and leaves the answer in m_fsReply, where it stays to be
// fetched in pieces until the next request runs.
void CSimKxsSensor::FsExecute()
{
    const auto& q = m_fsRequest;
    KxsReader in(q.data(), static_cast<int>(q.size()));
    int type = 0, len = 0;
    in.U8(type);
    // The length is read only to move past it to the fields, which start at byte 3.
    in.U16(len);
    std::vector<uint8_t>& rec = m_fsReply;
    auto nameFrom = [&](int at) {
        std::string s;
        // Stops at the closing zero or at the end of the request, so a name without a zero is
        // still bounded.
        for (size_t i = static_cast<size_t>(at); i < q.size() && q[i]; ++i)
            s.push_back(static_cast<char>(q[i]));
        return s;
    };
    int handle = 0;
    switch (type) {
    case 2: { // create: name
        const std::string name = nameFrom(3);
        // The subscript creates the file when it is new, and clear empties it when it exists.
        files[name].clear();
        handle = m_fsNextHandle++;
        m_fsHandles[handle] = name;
        PutRecordHeader(rec, type, 0);
        KxsPut32(rec, handle);
        break;
    }
    case 3: { // read: handle, count
        int count = 0;
        in.S32(handle);
        in.U8(count);
        auto it = m_fsHandles.find(handle);
        PutRecordHeader(rec, type, it == m_fsHandles.end() ? 1 : 0);
        // One side of the choice is a temporary, so f is a copy that the reference keeps alive,
        // not the stored file. An unknown handle gives status 1 and no bytes.
        const auto& f = it == m_fsHandles.end() ? std::vector<uint8_t>{} : files[it->second];
        const int take = std::min<int>(count, static_cast<int>(f.size()));
        rec.push_back(static_cast<uint8_t>(take));
        rec.insert(rec.end(), f.begin(), f.begin() + take);
        break;
    }
    case 4: { // write: handle, count, bytes
        int count = 0;
        in.S32(handle);
        in.U8(count);
        auto it = m_fsHandles.find(handle);
        // All or nothing: an unknown handle or fewer bytes than announced writes nothing and
        // answers status 1 with a count of 0. Accepted bytes are appended.
        const bool ok = it != m_fsHandles.end() && in.Has(count);
        if (ok)
            files[it->second].insert(files[it->second].end(), in.Here(), in.Here() + count);
        PutRecordHeader(rec, type, ok ? 0 : 1);
        rec.push_back(static_cast<uint8_t>(ok ? count : 0));
        break;
    }
    case 5: // close: handle
        in.S32(handle);
        PutRecordHeader(rec, type, m_fsHandles.erase(handle) ? 0 : 1);
        break;
    case 6: { // find first: pattern (every file)
        m_fsDirIndex = 0;
        PutRecordHeader(rec, type, files.empty() ? 1 : 0);
        // The handle is a constant that find next does not look at: the place in the listing is
        // m_fsDirIndex, so there is one listing at a time.
        KxsPut32(rec, 77);
        if (!files.empty()) {
            PutEntry(rec, files.begin()->first, files.begin()->second.size());
            m_fsDirIndex = 1;
        }
        break;
    }
    case 7: { // find next: handle
        // The place is kept as an index, not an iterator, so files added between calls cannot
        // leave it dangling.
        if (m_fsDirIndex < static_cast<int>(files.size())) {
            auto it = files.begin();
            std::advance(it, m_fsDirIndex++);
            PutRecordHeader(rec, type, 0);
            PutEntry(rec, it->first, it->second.size());
        } else {
            PutRecordHeader(rec, type, 1);
        }
        break;
    }
    case 8:
        PutRecordHeader(rec, type, 0);
        break;
    default:
        PutRecordHeader(rec, type, 0xFF);
        break;
    }
    FinishRecord(rec);
}

// Type 0 brings a piece of a request and is acknowledged; type 2 asks for a piece of the reply at
// a given offset.
void CSimKxsSensor::Fs(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    KxsFsRecord rec;
    if (!KxsReadFsRecord(d, n, rec))
        return;
    if (rec.type == 0) {
        if (m_mode != 3) {
            KxsWriteFsAck(r, 1, rec.seq); // the file system works in mode 3
            return;
        }
        // A piece numbered 0 at offset 0 starts a new request. Both are tested because the number
        // wraps after 255, so 0 also turns up in the middle of a long request.
        if (rec.offset == 0 && rec.seq == 0) {
            m_fsRequest.clear();
            m_fsSeq = 0;
        }
        // Only the piece expected next is added. If piece 1 at offset 30 brought 10 bytes, the
        // next must be piece 2 at offset 40; piece 1 sent again does not match, yet is
        // acknowledged below so that the sender can go on.
        if (rec.seq == m_fsSeq && rec.offset == static_cast<int>(m_fsRequest.size())) {
            m_fsRequest.insert(m_fsRequest.end(), rec.data, rec.data + rec.n);
            m_fsSeq = (m_fsSeq + 1) & 0xFF;
            if (rec.last)
                FsExecute();
        }
        KxsWriteFsAck(r, 0, rec.seq);
        return;
    }
    if (rec.type == 2) {
        const int at = rec.offset;
        if (at > static_cast<int>(m_fsReply.size()))
            return;
        // At most 30 bytes a piece: a reply of 70 goes out as 30, 30 and 10 at offsets 0, 30 and
        // 60, the last one marked. No position is kept, so a lost piece can be asked for again.
        const int chunk = std::min<int>(30, static_cast<int>(m_fsReply.size()) - at);
        const int last = at + chunk >= static_cast<int>(m_fsReply.size()) ? 1 : 0;
        KxsWriteFsReplyChunk(r, rec.seq, last, at, m_fsReply.data() + at, chunk);
    }
}

// Takes a file in blocks: phase 1 gives the name and drops earlier data, phase 2 adds bytes, phase
// 3 stores the file, which until then is not in files.
void CSimKxsSensor::Upload(const uint8_t* d, int n, std::vector<uint8_t>& r)
{
    if (n < 1)
        return;
    if (m_mode != 4) {
        r.push_back(0x80); // uploads run in mode 4
        return;
    }
    const int state = d[0];
    // The low two bits are the phase and bits 2..5 a number that is sent back: state 0x06 is a
    // data block answered with 0x04, and the next one can be 0x0A, answered with 0x08.
    const int phase = state & 0x03;
    const int len = n >= 2 ? d[1] : 0;
    if (2 + len > n)
        return;
    // The same state byte twice running means the block was sent again: it is answered but not
    // applied, so its bytes are not added twice. Neighbouring data blocks must therefore differ in
    // their number.
    if (state == m_uploadLast) {
        r.push_back(static_cast<uint8_t>(state & 0x3C));
        return;
    }
    m_uploadLast = state;
    if (phase == 1) {
        m_uploadName.assign(reinterpret_cast<const char*>(d + 2), static_cast<size_t>(len));
        m_uploadData.clear();
    } else if (phase == 2) {
        m_uploadData.insert(m_uploadData.end(), d + 2, d + 2 + len);
    } else if (phase == 3) {
        files[m_uploadName] = m_uploadData;
    }
    r.push_back(static_cast<uint8_t>(state & 0x3C));
}

// Returns null, with the reason on stderr, when the scenario cannot be read or has a bad line, so
// the caller must check. An empty file name gives a sensor without a scenario.
std::unique_ptr<kit::SimModel> MakeKxsSensor(int address, const std::string& scenarioFile, bool echo)
{
    auto m = std::make_unique<CSimKxsSensor>(static_cast<uint8_t>(address));
    m->SetEcho(echo);
    if (!scenarioFile.empty()) {
        std::vector<uint8_t> text;
        if (!plat::ReadFile(scenarioFile, text)) {
            std::fprintf(stderr, "cannot read scenario %s\n", KxEscapedText(scenarioFile).c_str());
            return nullptr;
        }
        std::string error;
        if (!m->LoadScenario(std::string(text.begin(), text.end()), error)) {
            std::fprintf(stderr, "%s: %s\n", KxEscapedText(scenarioFile).c_str(), KxEscapedText(error).c_str());
            return nullptr;
        }
    }
    return m;
}

} // namespace sim
