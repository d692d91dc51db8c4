/*
 * Checks the binary form of the setup data at byte level: string length prefixes, little-endian
 * numbers, counts and the border record. Expected bytes are written out as hex, so a change to the
 * format shows up even when reading and writing still agree with each other. Broken input has to
 * end in a CKxArchiveException, and where the code matters the test tells a bad count from data
 * that simply ends.
 */
#include "site/config/Archive.h"
#include "site/config/BorderKXS.h"

#include "SetupTestUtil.h"

#include <gtest/gtest.h>

TEST(SetupArchive, StringPrefixes)
{
    struct Case
    {
        size_t length;
        std::vector<uint8_t> prefix;
    };
    // The lengths sit on both sides of each change of prefix. FF and FFFF are markers for a wider
    // field, so 255 and 0xFFFF cannot use the shorter form: 255 is stored as FF, then the word
    // 00FF. 70000 is 0x00011170, stored as 70 11 01 00 after the markers.
    const Case cases[] = {
        {0, Hex("00")},
        {21, Hex("15")},
        {254, Hex("FE")},
        {255, Hex("FF FF 00")},
        {300, Hex("FF 2C 01")},
        {0xFFFE, Hex("FF FE FF")},
        {0xFFFF, Hex("FF FF FF FF FF 00 00")},
        {70000, Hex("FF FF FF 70 11 01 00")},
    };
    for (const Case& c : cases) {
        const std::string s(c.length, 'q');
        std::vector<BYTE> out;
        CKxArchive store(out);
        store.WriteString(s);
        ASSERT_EQ(out.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), out.begin())) << c.length;
        CKxArchive load(out.data(), out.size());
        EXPECT_EQ(load.ReadString(), s) << c.length;
        EXPECT_EQ(load.GetRemaining(), 0u);
    }
}

TEST(SetupArchive, LittleEndianFields)
{
    // The fields take 1 + 2 + 4 + 8 + 4 = 19 bytes, which is all there is, so the last ReadByte
    // has to throw.
    const auto bytes = Hex("01 02 03 04 05 06 07 00 00 00 00 00 00 F0 3F FF FF FF FF");
    CKxArchive ar(bytes.data(), bytes.size());
    EXPECT_EQ(ar.ReadByte(), 0x01);
    EXPECT_EQ(ar.ReadWord(), 0x0302);
    EXPECT_EQ(ar.ReadDword(), 0x07060504u);
    EXPECT_DOUBLE_EQ(ar.ReadDouble(), 1.0);
    EXPECT_EQ(ar.ReadLong(), -1);
    EXPECT_THROW(ar.ReadByte(), CKxArchiveException);
}

TEST(SetupArchive, LengthsAndCountsAreBoundedByTheBytesLeft)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        DWORD code;
    };
    // The first two prefixes are complete but promise more than the 2 bytes and 1 byte left, hence
    // a bad count. In the third the word after FF has only one of its two bytes, so the data ends
    // before any length is known.
    const Case cases[] = {
        {"string longer than the data", Hex("05 61 62"), KX_ARCHIVE_BAD_COUNT},
        {"32-bit string length", Hex("FF FF FF FF FF FF FF 61"), KX_ARCHIVE_BAD_COUNT},
        {"cut inside the prefix", Hex("FF 2C"), KX_ARCHIVE_END_OF_FILE},
    };
    for (const Case& c : cases) {
        CKxArchive ar(c.bytes.data(), c.bytes.size());
        try {
            ar.ReadString();
            ADD_FAILURE() << c.what;
        } catch (const CKxArchiveException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.what;
        }
    }
    // A count of 12-byte items with 25 bytes behind it holds at most 2.
    auto bytes = Hex("02 00 00 00 00{25}");
    CKxArchive ok(bytes.data(), bytes.size());
    EXPECT_EQ(ok.ReadCount(12), 2u);
    // Three items would need 36 bytes, and 25 are left.
    bytes = Hex("03 00 00 00 00{25}");
    CKxArchive bad(bytes.data(), bytes.size());
    EXPECT_THROW(bad.ReadCount(12), CKxArchiveException);
}

TEST(SetupArchive, BorderRecordLoadsAndStoresTheSameBytes)
{
    // count 2; per vertex tag0, angle0, radius0, tag1, angle1, radius1.
    const auto record = Hex("02 00 00 00"
                            "07 00 00 00" "00 00 00 00 00 00 00 00" "00 00 00 00 00 00 E0 3F"
                            "FF FF FF FF" "00 00 00 00 00 80 46 40" "00 00 00 00 00 00 F0 3F"
                            "01 00 00 00" "00 00 00 00 00 80 56 40" "00 00 00 00 00 00 F0 3F"
                            "02 00 00 00" "00 00 00 00 00 80 46 40" "00 00 00 00 00 00 E0 3F");
    CBorderKXS border;
    border.Add({}); // loading clears what was there
    CKxArchive load(record.data(), record.size());
    border.Serialize(load);
    EXPECT_EQ(load.GetRemaining(), 0u);
    ASSERT_EQ(border.GetCount(), 2);
    const KXS_BORDER_VERTEX& v = border.GetVertices()[0];
    EXPECT_EQ(v.tag[0], 7);
    EXPECT_EQ(v.tag[1], -1);
    EXPECT_DOUBLE_EQ(v.angle[0], 0.0);
    EXPECT_DOUBLE_EQ(v.radius[0], 0.5);
    EXPECT_DOUBLE_EQ(v.angle[1], 45.0);
    EXPECT_DOUBLE_EQ(v.radius[1], 1.0);
    EXPECT_DOUBLE_EQ(border.GetVertices()[1].angle[0], 90.0);

    std::vector<BYTE> out;
    CKxArchive store(out);
    border.Serialize(store);
    EXPECT_EQ(out, record);

    CBorderKXS copy;
    EXPECT_EQ(copy.Copy(&border), TRUE);
    EXPECT_EQ(copy.GetCount(), 2);
    // Copying from nullptr and copying an empty border both leave the target empty; only the
    // return value tells them apart.
    EXPECT_EQ(copy.Copy(nullptr), FALSE);
    EXPECT_EQ(copy.GetCount(), 0);
    CBorderKXS empty;
    EXPECT_EQ(copy.Copy(&empty), TRUE);
    EXPECT_EQ(copy.GetCount(), 0);
    // A border copied onto itself keeps its vertices.
    EXPECT_EQ(border.Copy(&border), TRUE);
    EXPECT_EQ(border.GetCount(), 2);
}

TEST(SetupArchive, BorderRejectsCountsTheDataCannotHold)
{
    // A vertex takes 2 x (4 + 8 + 8) = 40 bytes, so the second input holds one of the two it
    // announces. The third count has just its top bit set, which is negative when taken as a
    // signed int, and nothing follows it.
    for (const char* hex : {"FF FF FF FF 00{40}", "02 00 00 00 00{40}", "00 00 00 80"}) {
        const auto bytes = Hex(hex);
        CKxArchive ar(bytes.data(), bytes.size());
        CBorderKXS border;
        EXPECT_THROW(border.Serialize(ar), CKxArchiveException) << hex;
        EXPECT_EQ(border.GetCount(), 0) << hex;
    }
}
