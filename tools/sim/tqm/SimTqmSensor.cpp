/*
 * Simulates a TQM sensor that answers numbered requests from its stored state. OnRequest checks
 * the address, builds the data for the request number and puts address and number in front;
 * request 0 takes its answer from a script of detections, statuses and quiet polls, or from a
 * simulated walker once the script is empty. Tests fill the script through the Add methods or
 * LoadScenario, and MakeTqmSensor does the same for a scenario file. One mutex guards this state,
 * since setters and requests may come from different threads.
 */
#include "tools/sim/tqm/SimTqmSensor.h"

#include "core/base/KxLogger.h"
#include "core/base/KxText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

KX_BUILD_STAMP();

namespace sim {

namespace {

// Low byte first: 1023 goes out as FF 03.
void Put16(kit::Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

CSimTqmSensor::CSimTqmSensor(uint8_t address) : m_address(address) {}

// The fraction is scaled to 0..1023, so 0.5 becomes 512. NaN is turned into 0 first, because clamp
// would let it through, and a poll count below 1 becomes 1.
void CSimTqmSensor::AddDetection(double fraction, int polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    m_script.push_back(Item{1, static_cast<uint16_t>(std::lround(f * 1023.0)), polls < 1 ? 1 : polls});
}

// Takes no lock itself: AddDetection locks for each pair, and locking the mutex twice in one
// thread is not allowed.
void CSimTqmSensor::AddDetections(const std::vector<std::pair<double, int>>& pairs)
{
    for (const auto& p : pairs)
        AddDetection(p.first, p.second);
}

void CSimTqmSensor::AddStatusByte(uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(Item{2, value, 1});
}

void CSimTqmSensor::AddStatusWord(uint16_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(Item{3, value, 1});
}

void CSimTqmSensor::AddQuiet(int polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(Item{0, 0, polls < 1 ? 1 : polls});
}

// The loop repeats a copy of what is queued at this moment, so fill the script first: items added
// later play once and are not repeated. Switching off drops the copy, but the items still queued
// play to their end.
void CSimTqmSensor::SetLoop(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_looping = on;
    m_loop = on ? m_script : std::deque<Item>{};
}

// Reads one item a line and stops at the first bad one, with its line number in the error. Items
// from earlier lines stay queued after a failure.
bool CSimTqmSensor::LoadScenario(std::istream& in, std::string* error)
{
    std::string line;
    int number = 0;
    auto fail = [&](const char* why) {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line))
    {
        ++number;
        // Cuts off a comment; without a '#' find returns npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        char* end = nullptr;
        // A bare number is short for detect, so "0.5 3" means the same as "detect 0.5 3".
        if (first == "detect" || std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '.')
        {
            std::string value = first;
            if (first == "detect" && !(words >> value))
                return fail("detect needs a fraction");
            const double f = std::strtod(value.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts, is refused too.
            if (!end || *end || !(f >= 0.0 && f <= 1.0))
                return fail("a fraction is a number from 0 to 1");
            int polls = 1;
            std::string count;
            if (words >> count)
            {
                const long v = std::strtol(count.c_str(), &end, 10);
                // A number too big for long comes back from strtol as the largest long, so the
                // upper limit catches it as well.
                if (!end || *end || v < 1 || v > 1000000)
                    return fail("polls must be a whole number of at least 1");
                polls = static_cast<int>(v);
            }
            std::string rest;
            if (words >> rest)
                return fail("more than a fraction and its polls");
            AddDetection(f, polls);
        }
        else if (first == "quiet" || first == "status" || first == "word")
        {
            std::string value;
            if (!(words >> value))
                return fail("a value is missing");
            // Base 0 accepts decimal, 0x hex and octal with a leading 0: "0x10" is 16 and "010" is
            // 8.
            const long v = std::strtol(value.c_str(), &end, 0);
            if (!end || *end || v < 0 || v > (first == "status" ? 255 : 65535) || (first == "quiet" && v < 1))
                return fail("value out of range");
            std::string rest;
            if (words >> rest)
                return fail("more than one value");
            if (first == "quiet")
                AddQuiet(static_cast<int>(v));
            else if (first == "status")
                AddStatusByte(static_cast<uint8_t>(v));
            else
                AddStatusWord(static_cast<uint16_t>(v));
        }
        else
            return fail("unknown item");
    }
    return true;
}

// Switching on or off starts the walk again from its first step.
void CSimTqmSensor::SetWalker(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_walker = on;
    m_walkStep = 0;
}

void CSimTqmSensor::SetSilent(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = on;
}

// A negative value makes replies carry the sensor's own address.
void CSimTqmSensor::SetReplyAddress(int address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyAddress = address;
}

// The limit counts the whole reply, address and request number included; a negative value turns it
// off.
void CSimTqmSensor::SetTruncate(int bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_truncate = bytes;
}

void CSimTqmSensor::SetSerial(const std::array<uint8_t, 8>& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serial = serial;
}

void CSimTqmSensor::SetLevels(uint16_t a, uint16_t b)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_levelA = a;
    m_levelB = b;
}

void CSimTqmSensor::SetReading(int16_t tenths)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = tenths;
}

// Nine characters are what the reply to request 6 has room for; the rest is cut off.
void CSimTqmSensor::SetInfo(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_info = text.substr(0, 9);
}

uint8_t CSimTqmSensor::Address() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}

int CSimTqmSensor::Resets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

int CSimTqmSensor::RequestCount(int wire) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (wire >= 0 && wire < 256) ? m_counts[static_cast<size_t>(wire)] : 0;
}

kit::Bytes CSimTqmSensor::LastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

std::vector<std::pair<uint16_t, uint16_t>> CSimTqmSensor::ListA() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listA;
}

std::vector<std::pair<uint16_t, uint16_t>> CSimTqmSensor::ListB() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listB;
}

// The caller holds the mutex. Queued items come before the walker, and each poll uses up one count
// of the front item.
void CSimTqmSensor::IdleAnswer(kit::Bytes& data)
{
    if (!m_script.empty())
    {
        Item& it = m_script.front();
        data.push_back(it.kind);
        if (it.kind == 2)
            data.push_back(static_cast<uint8_t>(it.value));
        else if (it.kind != 0) // 0: a quiet poll
            Put16(data, it.value);
        // The item is gone after pop_front, so the reference must not be used below this point.
        if (--it.polls <= 0)
            m_script.pop_front();
        // Refilled in the same poll that empties the queue, so a loop runs on without a poll in
        // between.
        if (m_script.empty() && m_looping)
            m_script = m_loop;
        return;
    }
    if (m_walker)
    {
        // Every tenth poll a target a step further along the line, 20 steps out and back.
        const int step = m_walkStep++;
        if (step % 10 == 9)
        {
            const int pos = (step / 10) % 40;
            // Positions 0 to 19 go out and 20 to 39 come back: 20 maps to 19 again, so each end is
            // reported twice in a row. A full round takes 400 polls.
            const int along = pos < 20 ? pos : 39 - pos;
            data.push_back(1);
            Put16(data, static_cast<uint16_t>(along * 1023 / 19));
            return;
        }
    }
    data.push_back(0); // nothing to report
}

// One count byte, then four bytes an entry: two entries make 9 bytes.
void CSimTqmSensor::PutList(kit::Bytes& data, const List& list)
{
    data.push_back(static_cast<uint8_t>(list.size()));
    for (const auto& e : list)
    {
        Put16(data, e.first);
        Put16(data, e.second);
    }
}

bool CSimTqmSensor::TakeList(const uint8_t* data, int n, List& list)
{
    // Three entries need 13 bytes. The checks come before the clear, so a refused list leaves the
    // stored one as it was.
    if (n < 1 || data[0] > 8 || n < 1 + 4 * data[0])
        return false;
    list.clear();
    for (int i = 0; i < data[0]; ++i)
        list.emplace_back(Get16(data + 1 + 4 * i), Get16(data + 3 + 4 * i));
    return true;
}

// Returns false when the sensor stays quiet: wrong address, silence, too little data or an unknown
// number. The reply is written only on success.
bool CSimTqmSensor::OnRequest(const uint8_t* payload, int length, kit::Bytes& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length < 2)
        return false;
    const uint8_t to = payload[0];
    const uint8_t wire = payload[1];
    // Address 0 is accepted for these two requests only, as they pick the sensor by serial number.
    const bool broadcast = wire == 2 || wire == 3;
    if (to != m_address && !(broadcast && to == 0))
        return false;
    // Counted and kept before the silence and length checks, so a test can see requests that got
    // no answer.
    ++m_counts[wire];
    m_last.assign(payload, payload + length);
    if (m_silent)
        return false;

    const uint8_t* in = payload + 2;
    const int n = length - 2;
    kit::Bytes data;
    switch (wire)
    {
    case 0: IdleAnswer(data); break;
    case 1:
        if (n < 1)
            return false;
        m_byte = in[0];
        data.push_back(m_byte);
        break;
    case 2:
    case 3: {
        // Addressed by serial number: an all-zero serial asks every sensor.
        if (n < (wire == 2 ? 8 : 9))
            return false;
        const bool any = std::all_of(in, in + 8, [](uint8_t b) { return b == 0; });
        if (!any && std::memcmp(in, m_serial.data(), 8) != 0)
            return false;
        // Changed before the reply is built, so both the reply's address byte and its data already
        // show the new address.
        if (wire == 3)
            m_address = in[8];
        data.insert(data.end(), m_serial.begin(), m_serial.end());
        data.push_back(m_address);
        break;
    }
    case 4: data.insert(data.end(), m_block.begin(), m_block.end()); break;
    case 5:
        if (n < 8)
            return false;
        // The write requests answer with the value now stored, in the same form as the matching
        // read.
        std::memcpy(m_block.data(), in, 8);
        data.insert(data.end(), m_block.begin(), m_block.end());
        break;
    case 6: {
        // Fixed at nine bytes; a shorter text is filled up with zeros.
        data.assign(9, 0);
        std::memcpy(data.data(), m_info.data(), std::min<size_t>(m_info.size(), 9));
        break;
    }
    case 7:
        // A reset starts a looping script from its beginning and empties any other. Levels, lists
        // and address stay, and the reply has no data.
        ++m_resets;
        m_script = m_looping ? m_loop : std::deque<Item>{};
        break;
    case 8: data.insert(data.end(), m_value.begin(), m_value.end()); break;
    case 9:
        if (n < 4)
            return false;
        std::memcpy(m_value.data(), in, 4);
        data.insert(data.end(), m_value.begin(), m_value.end());
        break;
    case 10:
        Put16(data, m_levelA);
        Put16(data, m_levelB);
        break;
    case 11: data.push_back(m_flags); break;
    case 12:
        if (n < 1)
            return false;
        // Only the two low bits are kept: 7 is stored and answered as 3.
        m_flags = in[0] & 3;
        data.push_back(m_flags);
        break;
    case 13: Put16(data, static_cast<uint16_t>(m_reading)); break;
    case 14: Put16(data, static_cast<uint16_t>(m_setting)); break;
    case 15:
        if (n < 2)
            return false;
        m_setting = static_cast<int16_t>(Get16(in));
        Put16(data, static_cast<uint16_t>(m_setting));
        break;
    case 16: PutList(data, m_listA); break;
    case 17:
        if (!TakeList(in, n, m_listA))
            return false;
        PutList(data, m_listA);
        break;
    case 18: PutList(data, m_listB); break;
    case 19:
        if (!TakeList(in, n, m_listB))
            return false;
        PutList(data, m_listB);
        break;
    default: return false;
    }

    reply.clear();
    reply.push_back(m_replyAddress >= 0 ? static_cast<uint8_t>(m_replyAddress) : m_address);
    reply.push_back(wire);
    reply.insert(reply.end(), data.begin(), data.end());
    // Cuts the finished reply, so a limit of 1 leaves just the address byte.
    if (m_truncate >= 0 && reply.size() > static_cast<size_t>(m_truncate))
        reply.resize(static_cast<size_t>(m_truncate));
    return true;
}

// Returns null after a message on stderr if the address or the scenario is unusable. Without a
// script the sensor runs the walker.
std::unique_ptr<kit::SimModel> MakeTqmSensor(int address, const std::string& script, bool echo)
{
    // 0 is left out because serial-number requests use it to reach any sensor.
    if (address < 1 || address > 255)
    {
        std::fprintf(stderr, "a TQM address is 1 to 255\n");
        return nullptr;
    }
    auto model = std::make_unique<CSimTqmSensor>(static_cast<uint8_t>(address));
    model->SetEcho(echo);
    if (script.empty())
    {
        model->SetWalker(true);
        return model;
    }
    std::ifstream in(script);
    std::string error;
    if (!in)
    {
        std::fprintf(stderr, "cannot read scenario %s\n", KxEscapedText(script).c_str());
        return nullptr;
    }
    if (!model->LoadScenario(in, &error))
    {
        std::fprintf(stderr, "%s: %s\n", KxEscapedText(script).c_str(), KxEscapedText(error).c_str());
        return nullptr;
    }
    // Has to follow LoadScenario, because it copies the queue as it stands.
    model->SetLoop(true);
    return model;
}

} // namespace sim
