/*
 * Pins the byte formats of the KXS wire code by feeding hand-written bytes to the decoders and by
 * sending encoder output back through them. The two state streams are decoded into lists of
 * KxsStreamItem, while the HZ and calibration payloads fill whole tables that must be refused when
 * cut short or given a negative count. Further tests fix the rounding and range limits of wire
 * numbers, the geometry of BuildRays, and the file record and camera length rules. The tests share
 * only the small helpers in the unnamed namespace and can run in any order.
 */
#include "drivers/kxs/KxKxsWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Takes the bytes by value so that a test can pass a braced list or an iterator range, and returns
// only the items, so a test sees a dropped record as a missing element.
std::vector<KxsStreamItem> State0(std::vector<BYTE> b)
{
    std::vector<KxsStreamItem> out;
    KxsDecodeState(b.data(), static_cast<int>(b.size()), out);
    return out;
}

std::vector<KxsStreamItem> State2(std::vector<BYTE> b)
{
    std::vector<KxsStreamItem> out;
    KxsDecodeState2(b.data(), static_cast<int>(b.size()), out);
    return out;
}

// The points keep the order given, which sets the edges of the polygon; callers list neighbouring
// corners one after another.
KXS_HZ_POLYGON Poly(int zone, std::initializer_list<CKxDPoint> pts)
{
    KXS_HZ_POLYGON p;
    p.nZone = zone;
    for (CKxDPoint q : pts)
        p.Add(q);
    return p;
}

} // namespace

TEST(KxsWireTest, State0TargetsAndStatus)
{
    auto t = State0({0x80, 0x1E, 0x40, 0x00, 0x00, 0x00, 0x05});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, KxsStreamItem::TARGET);
    EXPECT_EQ(t[0].head, 0);
    EXPECT_EQ(t[0].targetKind, 0);
    EXPECT_DOUBLE_EQ(t[0].angle, 28.8);
    EXPECT_DOUBLE_EQ(t[0].distance, 0.125);
    EXPECT_EQ(t[0].width, 5);

    struct AngleCase { BYTE hi, lo; int technical; const char* text; };
    // The two bytes after 0x01 form a big-endian number: 0x17D4 is 6100 and 0x1770 is 6000. 0xFFFF
    // is reported as a missing zero mark instead of an angle, and small numbers are padded to
    // three columns, hence the extra spaces before 5.
    const AngleCase cases[] = {{0x17, 0xD4, 1, "ERROR ANGLE 6100"}, {0x17, 0x70, 0, "ERROR ANGLE 6000"},
                               {0xFF, 0xFF, 1, "NO ZERO MARK"}, {0x00, 0x05, 1, "ERROR ANGLE   5"}};
    for (const auto& c : cases) {
        auto e = State0({0x01, c.hi, c.lo});
        ASSERT_EQ(e.size(), 1u) << c.text;
        EXPECT_EQ(e[0].kind, KxsStreamItem::ERROR);
        EXPECT_EQ(e[0].technical, c.technical) << c.text;
        EXPECT_STREQ(e[0].text, c.text);
    }

    // Slave status with every flag: mode request first, then the errors in order.
    auto s = State0({0x40 | 0x20 | 0x10 | 0x08 | 0x04 | 0x02});
    // Six bits are set but five items come out, so a change that reports one item for each bit
    // would fail here.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].kind, KxsStreamItem::MODE1);
    EXPECT_STREQ(s[1].text, "NO IRQ FROM BOARD");
    EXPECT_STREQ(s[2].text, "S TARGET OVERFLOW");
    EXPECT_STREQ(s[3].text, "S SST OVERFLOW");
    EXPECT_STREQ(s[4].text, "S LRF IS BROKEN");
    EXPECT_EQ(s[4].type, 6);

    // Flip, camera, blind, an unknown two-byte kind and a truncated target.
    auto m = State0({0x88, 7, 0x8C, 0, 0xD4, 3, 0x90, 9, 0x80, 1});
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].kind, KxsStreamItem::FLIP);
    EXPECT_EQ(m[0].value, 7);
    EXPECT_EQ(m[1].kind, KxsStreamItem::CAMERA_CHECK);
    EXPECT_EQ(m[2].kind, KxsStreamItem::BLIND);
    EXPECT_EQ(m[2].head, 1);
    EXPECT_EQ(m[2].value, 3);
    EXPECT_EQ(m[3].kind, KxsStreamItem::UNKNOWN_TARGET);
    // 0x90 without its top bit is 0x10, which is the 16 expected here.
    EXPECT_EQ(m[3].targetKind, 16);
}

TEST(KxsWireTest, State2Items)
{
    // Each item is a length L, a type, then L bytes. Here L is 4, and the last two bytes are the
    // low bytes of x and y: 259 is 0x103 and 4 is 0x04, with the ninth bit of x and both minus
    // signs coming from the bytes before them.
    auto d = State2({4, 1, 0x10, 0xC8, 3, 4});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].targetKind, 4);
    // The factor is 180 / 3.14, not 180 / pi, and the test holds the decoder to it within 1e-9.
    // atan2 gives a negative angle here, about -179.2, so 360 is added to reach about 180.8.
    EXPECT_NEAR(d[0].angle, std::atan2(-4.0, -259.0) * 57.324840764331206 + 360.0, 1e-9);
    EXPECT_NEAR(d[0].distance, std::sqrt(259.0 * 259.0 + 16.0) / 2047.0, 1e-9);

    // An unknown item type skips its L bytes and decoding goes on.
    auto skip = State2({3, 9, 1, 2, 3, 4, 0, 0x00, 0x00, 0x01, 0x80});
    ASSERT_EQ(skip.size(), 1u);
    EXPECT_NEAR(skip[0].angle, 0.06, 1e-12);
    EXPECT_NEAR(skip[0].distance, 128.0 / 2047.0, 1e-12);
    EXPECT_EQ(skip[0].width, 0);

    // All-ones fields show the widths: 13 bits of angle and 11 bits of distance. 0x1FFF * 0.06 is
    // 491.46, so a raw angle past 360 is passed on without wrapping. The longer item also carries
    // a big-endian width, 0x0102 = 258.
    auto w = State2({8, 7, 0x01, 0xFF, 0xFF, 0xFF, 0, 0, 1, 2});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].head, 1);
    EXPECT_NEAR(w[0].angle, 0x1FFF * 0.06, 1e-9);
    EXPECT_NEAR(w[0].distance, 1.0, 1e-12);
    EXPECT_EQ(w[0].width, 258);

    EXPECT_TRUE(State2({4, 0, 0x20, 0, 0, 0}).empty()) << "unknown class skipped";

    // Five items in one buffer, of types 2 to 6. The five set bits of 0x1F give the first five
    // results, the three bits of 0x07 the next three, and the other items one each, eleven in all.
    auto f = State2({1, 2, 0x1F, 2, 3, 1, 0x07, 2, 4, 0xBB, 0x9D, 3, 5, 1, 0x01, 0x02, 2, 6, 0, 0x82});
    std::vector<int> kinds;
    for (auto& it : f)
        kinds.push_back(it.kind);
    const std::vector<int> want = {KxsStreamItem::MODE1, KxsStreamItem::ERROR, KxsStreamItem::ERROR,
                                   KxsStreamItem::VOLTAGE_CHECK, KxsStreamItem::CAMERA_CHECK, KxsStreamItem::ERROR,
                                   KxsStreamItem::ERROR, KxsStreamItem::ERROR, KxsStreamItem::ERROR,
                                   KxsStreamItem::FLIP, KxsStreamItem::BLIND};
    ASSERT_EQ(kinds, want);
    EXPECT_STREQ(f[5].text, "S LRF IS BROKEN");
    EXPECT_STREQ(f[6].text, "S TARGETS OVERFLOW");
    EXPECT_STREQ(f[7].text, "S SST OVERFLOW");
    // The angle number is 13 bits wide: the top five bits of 0xBB are 0x17, and with 0x9D they
    // make 0x179D = 6045.
    EXPECT_STREQ(f[8].text, "ERROR ANGLE 6045");
    EXPECT_EQ(f[8].technical, 0);
    EXPECT_EQ(f[9].value, 0x0102);
    EXPECT_EQ(f[10].value, 7);
}

TEST(KxsWireTest, SimulatorEncodersDecodeBack)
{
    std::vector<BYTE> b;
    // Both encoders append to the same buffer, so the first record is bytes 0 to 6 and the second
    // starts at byte 7. The split below depends on the seven-byte length of a state 0 target.
    KxsEncodeState0Target(b, 1, 4, 45.12, 0.3, 9);
    KxsEncodeState2Polar(b, 0, 0, 45.0, 0.3, 0);
    auto t0 = State0({b.begin(), b.begin() + 7});
    ASSERT_EQ(t0.size(), 1u);
    // The state 0 form is much coarser than the state 2 form, so its tolerances are wider. For
    // state 2, 0.03 is half of the 0.06 degree step.
    EXPECT_NEAR(t0[0].angle, 45.12, 0.5);
    EXPECT_NEAR(t0[0].distance, 0.3, 0.002);
    EXPECT_EQ(t0[0].head, 1);
    EXPECT_EQ(t0[0].targetKind, 4);
    auto t2 = State2({b.begin() + 7, b.end()});
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_NEAR(t2[0].angle, 45.0, 0.03);
    EXPECT_NEAR(t2[0].distance, 0.3, 0.0005);
}

TEST(KxsWireTest, Quantisation)
{
    int16_t s = 0;
    uint16_t u = 0;
    ASSERT_TRUE(KxsCoordToWire(0.5, s));
    EXPECT_EQ(s, 1023);
    ASSERT_TRUE(KxsCoordToWire(-0.25, s));
    EXPECT_EQ(s, -511);
    ASSERT_TRUE(KxsDistanceToWire(0.25, u));
    EXPECT_EQ(u, 511);
    ASSERT_TRUE(KxsDistanceToWire(1.0, u));
    EXPECT_EQ(u, 2047);
    // 16.1 * 2047 is about 32957, above the int16_t limit of 32767. Likewise 32.1 * 2047 is about
    // 65709, above the uint16_t limit of 65535. Such values are refused, not clamped or wrapped.
    EXPECT_FALSE(KxsCoordToWire(16.1, s));
    EXPECT_FALSE(KxsCoordToWire(-16.1, s));
    EXPECT_FALSE(KxsDistanceToWire(-0.01, u));
    EXPECT_FALSE(KxsDistanceToWire(32.1, u));
    ASSERT_TRUE(KxsCalToWire(40000.0, u));
    EXPECT_EQ(u, 40000);
    EXPECT_FALSE(KxsCalToWire(70000.0, u));
    EXPECT_FALSE(KxsCalToWire(-1.0, u));
}

TEST(KxsWireTest, PacketsAreBoundedByTheirLength)
{
    KxsPacket p;
    // The HZ length byte counts the body alone: 2 body bytes plus a 3-byte head give size 5, and
    // the trailing 0xEE is left out. With only 4 bytes available the packet is incomplete.
    const BYTE hz[] = {2, 7, 5, 0x34, 0x12, 0xEE};
    ASSERT_TRUE(KxsReadHzPacket(hz, 6, p));
    EXPECT_EQ(p.type, 7);
    EXPECT_EQ(p.seq, 5);
    EXPECT_EQ(p.bodyLength, 2);
    EXPECT_EQ(p.size, 5);
    EXPECT_FALSE(KxsReadHzPacket(hz, 4, p));
    // The calibration length byte counts the head as well, so 5 means a body of 2. A length of 2
    // is therefore shorter than the head itself and is refused, as is 9 when only 4 bytes are
    // there.
    const BYTE cal[] = {5, 10, 1, 0x40, 0x9C};
    ASSERT_TRUE(KxsReadCalPacket(cal, 5, p));
    EXPECT_EQ(p.bodyLength, 2);
    const BYTE badCal[] = {2, 10, 1};
    EXPECT_FALSE(KxsReadCalPacket(badCal, 3, p));
    const BYTE longCal[] = {9, 10, 1, 0};
    EXPECT_FALSE(KxsReadCalPacket(longCal, 4, p));
}

TEST(KxsWireTest, HzPayloadRoundTripAndSize)
{
    KXS_HZ_ARRAY a;
    a.nRaysValid = 1;
    a.nZoneFlags[3] = 1;
    KXS_HZ_POLYGON p1 = Poly(2, {{0.1, 0.2}, {0.3, 0.4}, {0.5, -0.6}});
    a.Add(p1);
    KXS_HZ_POLYGON p2 = Poly(5, {{1, 1}, {2, 2}});
    a.Add(p2);
    KXS_HZ_LINE l{4, 0.25, 0.75};
    a.rays[17].Add(l);
    a.rays[359].Add(l);
    auto block = KxsEncodeHzPayload(187, a);
    // After the 133-byte head come 4 bytes for each of the 360 rays, 24 for each of the two lines,
    // a 4-byte count, 5 for each of the two polygons and 16 for each of the five points: 1715
    // bytes.
    EXPECT_EQ(block.size(), static_cast<size_t>(133 + 1440 + 24 * 2 + 4 + 5 * 2 + 16 * 5));
    EXPECT_EQ(block[0], 187);
    KXS_HZ_ARRAY b;
    ASSERT_EQ(KxsDecodeHzPayload(block.data(), static_cast<int>(block.size()), b), 1);
    EXPECT_EQ(b.nRaysValid, 1);
    EXPECT_EQ(b.nZoneFlags[3], 1);
    ASSERT_EQ(b.GetCount(), 2);
    EXPECT_EQ(b.GetAt(1).nZone, 5);
    // Exact comparison is intended: points travel as full doubles, without the scaling to 2047
    // steps.
    EXPECT_EQ(b.GetAt(0).GetAt(2).y, -0.6);
    ASSERT_EQ(b.rays[359].GetCount(), 1);
    EXPECT_EQ(b.rays[359].GetAt(0).dEnd, 0.75);
    // Every cut of the block is refused and leaves the array empty.
    for (size_t cut = 0; cut < block.size(); cut += 7) {
        KXS_HZ_ARRAY c;
        EXPECT_EQ(KxsDecodeHzPayload(block.data(), static_cast<int>(cut), c), 0) << cut;
        EXPECT_EQ(c.GetCount(), 0);
        EXPECT_EQ(c.LineCount(), 0);
    }
    // A negative count is refused.
    auto bad = block;
    // Offset 133 is the first byte after the head, so these four bytes turn the count there into
    // -1.
    bad[133] = 0xFF, bad[134] = 0xFF, bad[135] = 0xFF, bad[136] = 0xFF;
    KXS_HZ_ARRAY d;
    EXPECT_EQ(KxsDecodeHzPayload(bad.data(), static_cast<int>(bad.size()), d), 0);
}

// A set stores its rays only once a ray is written: reading one, decoding or copying a
// set without lines, and emptying a set keep none, and every such set encodes as before.
TEST(KxsWireTest, HzRaysTakeNoStorageUntilWritten)
{
    KXS_HZ_ARRAY none;
    none.nZoneFlags[1] = 1;
    KXS_HZ_POLYGON p = Poly(2, {{0.1, 0.2}, {0.3, 0.4}, {0.5, -0.6}});
    none.Add(p);
    // The const reference makes the lookup below use const access, which must not create storage.
    // Indexing the non-const set could pick the writing form and defeat the check.
    const KXS_HZ_ARRAY& read = none;
    EXPECT_EQ(read.rays[17].GetCount(), 0);
    EXPECT_EQ(read.LineCount(), 0);
    const auto block = KxsEncodeHzPayload(187, none);
    // The 1440 bytes of ray counts are written even though the set stores no rays, so the format
    // does not depend on the storage.
    ASSERT_EQ(block.size(), static_cast<size_t>(133 + 1440 + 4 + 5 + 16 * 3));

    KXS_HZ_ARRAY lines = none;
    KXS_HZ_LINE l{4, 0.25, 0.75};
    lines.rays[17].Add(l);
    const auto withLines = KxsEncodeHzPayload(187, lines);
    KXS_HZ_ARRAY decoded, copied(none), assigned, emptied(lines), rebuilt;
    ASSERT_EQ(KxsDecodeHzPayload(block.data(), static_cast<int>(block.size()), decoded), 1);
    // The set first receives rays and then a set without lines, which checks that assignment drops
    // storage already held.
    assigned = lines;
    assigned = none;
    emptied.Empty();
    rebuilt.rays[5].Add(l);
    rebuilt.BuildRays(); // no polygon: no line
    KXS_HZ_ARRAY linesCopied(lines), linesDecoded;
    ASSERT_EQ(KxsDecodeHzPayload(withLines.data(), static_cast<int>(withLines.size()), linesDecoded), 1);

    // The sets are held by reference, so the loop inspects the objects themselves; copies would
    // only test copying again. The emptied and rebuilt sets have no polygon and so cannot match
    // block, which has one.
    const struct
    {
        const char* name;
        const KXS_HZ_ARRAY& set;
        bool stored;
        const std::vector<BYTE>* encoded; // null: not compared
    } cases[] = {
        {"read", none, false, &block},
        {"decoded", decoded, false, &block},
        {"copied", copied, false, &block},
        {"assigned a set without lines", assigned, false, &block},
        {"emptied", emptied, false, nullptr},
        {"rays built without polygons", rebuilt, false, nullptr},
        {"written", lines, true, &withLines},
        {"copied with lines", linesCopied, true, &withLines},
        {"decoded with lines", linesDecoded, true, &withLines},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.set.rays.IsStored(), c.stored) << c.name;
        if (c.encoded) {
            EXPECT_EQ(KxsEncodeHzPayload(187, c.set), *c.encoded) << c.name;
        }
    }
    EXPECT_EQ(emptied.GetCount(), 0);
    EXPECT_EQ(rebuilt.LineCount(), 0);
}

TEST(KxsWireTest, CalPayloadRoundTrip)
{
    KXS_CALIBRATION_TABLE t;
    t.nIndex = 1;
    KXS_CALIBRATION_ITEM it{40000, 12};
    t.Add(it);
    auto block = KxsEncodeCalPayload(191, t);
    // A 9-byte head and 16 bytes for the single item. The last four bytes of the head, 5 to 8, are
    // the count that is set to -1 further down.
    ASSERT_EQ(block.size(), 9u + 16u);
    KXS_CALIBRATION_TABLE u;
    ASSERT_EQ(KxsDecodeCalPayload(block.data(), static_cast<int>(block.size()), u), 1);
    EXPECT_EQ(u.nIndex, 1);
    EXPECT_EQ(u.GetAt(0).dValue0, 40000);
    EXPECT_EQ(KxsDecodeCalPayload(block.data(), static_cast<int>(block.size()) - 1, u), 0);
    block[5] = 0xFF, block[6] = 0xFF, block[7] = 0xFF, block[8] = 0xFF;
    EXPECT_EQ(KxsDecodeCalPayload(block.data(), static_cast<int>(block.size()), u), 0);
}

// The sensor at the origin lies inside the square, so every ray has one line starting at 0.
TEST(KxsWireTest, BuildRaysOnASquareAroundTheSensor)
{
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON sq = Poly(1, {{-0.1, -0.1}, {0.1, -0.1}, {0.1, 0.1}, {-0.1, 0.1}});
    a.Add(sq);
    ASSERT_EQ(a.BuildRays(), 1);
    EXPECT_EQ(a.nRaysValid, 1);
    const double pi = 2.0 * std::asin(1.0);
    for (int r = 0; r < 360; ++r) {
        ASSERT_EQ(a.rays[r].GetCount(), 1) << r;
        const KXS_HZ_LINE& l = a.rays[r].GetAt(0);
        EXPECT_EQ(l.bZone, 1);
        EXPECT_EQ(l.dStart, 0.0);
        const double ang = r * pi / 180.0;
        // Distance to a square of half side 0.1: ray 0 leaves at 0.1 and ray 45 at the corner,
        // about 0.1414. Rays through a corner touch two edges and must still give a single line.
        const double d = 0.1 / std::fmax(std::fabs(std::cos(ang)), std::fabs(std::sin(ang)));
        EXPECT_NEAR(l.dEnd, d, 1e-9) << r;
    }
    EXPECT_NEAR(a.rays[0].GetAt(0).dEnd, 0.1, 1e-12);
    EXPECT_NEAR(a.rays[90].GetAt(0).dEnd, 0.1, 1e-12);
}

TEST(KxsWireTest, BuildRaysOnOneSide)
{
    // Zone 2 on the P side of segment 0 (direction 0 degrees, +x), 0.3 to 0.5 away.
    KXS_HZ_ARRAY a;
    // Seen from the origin the strip reaches at most about 0.19 degrees to either side, less than
    // the 1 degree between rays, so only ray 0 meets it. Ray 180 stays empty because a ray runs
    // one way from the sensor.
    KXS_HZ_POLYGON p = Poly(2, {{0.3, -0.001}, {0.5, -0.001}, {0.5, 0.001}, {0.3, 0.001}});
    a.Add(p);
    a.BuildRays();
    ASSERT_EQ(a.rays[0].GetCount(), 1);
    EXPECT_EQ(a.rays[0].GetAt(0).bZone, 2);
    EXPECT_NEAR(a.rays[0].GetAt(0).dStart, 0.3, 1e-12);
    EXPECT_NEAR(a.rays[0].GetAt(0).dEnd, 0.5, 1e-12);
    EXPECT_EQ(a.rays[180].GetCount(), 0);
    EXPECT_EQ(a.rays[90].GetCount(), 0);
    EXPECT_EQ(a.rays[270].GetCount(), 0);
    // Zone numbers outside 0..31 count as zone 0.
    KXS_HZ_ARRAY b;
    p.nZone = 40;
    b.Add(p);
    b.BuildRays();
    ASSERT_EQ(b.rays[0].GetCount(), 1);
    EXPECT_EQ(b.rays[0].GetAt(0).bZone, 0);
}

TEST(KxsWireTest, FsRecords)
{
    std::vector<BYTE> req(7);
    for (int i = 0; i < 7; ++i)
        req[i] = static_cast<BYTE>(i + 1);
    std::vector<BYTE> out;
    KxsWriteFsChunk(out, 0, 1, 0, req.data(), 7);
    // Six head bytes ending in the data count, seven data bytes and a closing zero. The reader
    // wants the closing byte as well, so 13 bytes are refused although the count is only 7.
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 6), (std::vector<BYTE>{0, 0, 1, 0, 0, 7}));
    EXPECT_EQ(out.back(), 0);
    KxsFsRecord r;
    ASSERT_TRUE(KxsReadFsRecord(out.data(), static_cast<int>(out.size()), r));
    EXPECT_EQ(r.n, 7);
    EXPECT_EQ(r.last, 1);
    EXPECT_FALSE(KxsReadFsRecord(out.data(), 13, r));
    out.clear();
    KxsWriteFsReplyChunk(out, 4, 0, 60, req.data(), 3);
    ASSERT_EQ(out.size(), 11u);
    // The same reader accepts the reply form, and the offset of 60 comes back unchanged. The
    // two-byte ack below is shorter than the head and is not taken for a record.
    ASSERT_TRUE(KxsReadFsRecord(out.data(), static_cast<int>(out.size()), r));
    EXPECT_EQ(r.seq, 4);
    EXPECT_EQ(r.offset, 60);
    EXPECT_EQ(r.n, 3);
    const BYTE ack[] = {1, 1};
    EXPECT_FALSE(KxsReadFsRecord(ack, 2, r));
}

TEST(KxsWireTest, CameraLengthsAndBauds)
{
    // Indexed by the record's code, 0 to 17. A code outside the table, such as 99, gives length 1,
    // while a baud rate that is not listed gives -1, which callers must check before using it as
    // an index.
    const int want[18] = {1, 7, 7, 4, 4, 4, 3, 2, 3, 2, 3, 3, 4, 8, 8, 4, 35, 35};
    for (int s = 0; s < 18; ++s)
        EXPECT_EQ(KXS::CameraRecordLength(s), want[s]) << s;
    EXPECT_EQ(KXS::CameraRecordLength(99), 1);
    EXPECT_EQ(KXS::BaudIndex(56000), 5);
    EXPECT_EQ(KXS::BaudIndex(12345), -1);
}
