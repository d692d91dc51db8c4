// Placeable and enhanced metafiles written by hand, for the tests of the player and of
// the pictures that use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace metafixture {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<int>(v & 0xFFFF));
    Put16(b, static_cast<int>(v >> 16));
}

// A placeable metafile written by hand: 22-byte header, metafile header, records.
class Wmf
{
public:
    Wmf(int left, int top, int right, int bottom) : m_bounds{left, top, right, bottom} {}
    Wmf& Rec(int fn, std::initializer_list<int> words)
    {
        Put32(m_records, static_cast<uint32_t>(3 + words.size()));
        Put16(m_records, fn);
        for (int w : words)
            Put16(m_records, w);
        return *this;
    }
    Bytes Build(bool goodChecksum = true) const
    {
        Bytes b;
        Put32(b, 0x9AC6CDD7);
        Put16(b, 0);
        for (int v : m_bounds)
            Put16(b, v);
        Put16(b, 96); // units per inch
        Put32(b, 0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum ^= static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
        Put16(b, goodChecksum ? sum : sum ^ 0x0001);
        Bytes records = m_records;
        Put32(records, 3); // end of file
        Put16(records, 0);
        Put16(b, 1);
        Put16(b, 9);
        Put16(b, 0x300);
        Put32(b, static_cast<uint32_t>(9 + records.size() / 2));
        Put16(b, 4); // objects
        Put32(b, 16);
        Put16(b, 0);
        b.insert(b.end(), records.begin(), records.end());
        return b;
    }

private:
    int m_bounds[4];
    Bytes m_records;
};

// An enhanced metafile written by hand.
class Emf
{
public:
    Emf& Rec(uint32_t type, std::initializer_list<uint32_t> values)
    {
        Put32(m_records, type);
        Put32(m_records, static_cast<uint32_t>(8 + 4 * values.size()));
        for (uint32_t v : values)
            Put32(m_records, v);
        return *this;
    }
    Emf& Raw(uint32_t type, const Bytes& params)
    {
        Put32(m_records, type);
        Put32(m_records, static_cast<uint32_t>(8 + params.size()));
        m_records.insert(m_records.end(), params.begin(), params.end());
        return *this;
    }
    Bytes Build() const
    {
        Bytes b;
        Put32(b, 1);
        Put32(b, 88);
        for (uint32_t v : {0u, 0u, 99u, 99u})        // bounds, pixels
            Put32(b, v);
        for (uint32_t v : {0u, 0u, 2499u, 2499u})    // frame, 0.01 mm
            Put32(b, v);
        Put32(b, 0x464D4520);
        Put32(b, 0x10000);
        Bytes records = m_records;
        Put32(records, 14);
        Put32(records, 20);
        Put32(records, 0);
        Put32(records, 16);
        Put32(records, 20);
        Put32(b, static_cast<uint32_t>(88 + records.size()));
        Put32(b, 0); // record count: not needed to play
        Put16(b, 4); // handles
        Put16(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 1000); // reference device: 1000 px is 250 mm, so 100 px are 2500
        Put32(b, 1000);
        Put32(b, 250);
        Put32(b, 250);
        b.insert(b.end(), records.begin(), records.end());
        return b;
    }

private:
    Bytes m_records;
};

} // namespace metafixture
