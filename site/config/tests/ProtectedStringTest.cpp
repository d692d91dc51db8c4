#include "site/config/ProtectedString.h"

#include "SetupTestUtil.h"

#include <gtest/gtest.h>

using namespace OFNS;

TEST(SetupTitle, CodeWidthFollowsTheLength)
{
    const std::pair<size_t, int> cases[] = {{0, 9}, {1, 10}, {3, 12}, {6, 15}, {7, 17}, {8, 9}, {15, 17}, {1024, 9}};
    for (auto [length, width] : cases)
        EXPECT_EQ(GetProtectedCodeWidth(length), width) << length;
}

TEST(SetupTitle, DecodesStoredBlocks)
{
    struct Case
    {
        const char* hex;
        const char* title;
    };
    const Case cases[] = {
        // 3 codes of 12 bits; the third starts at bit 24, beyond the stored bytes, so it is 0.
        {"C2 40 0C", "ab"},
        {"A6 A4 A1 53 06 00 00 00", "Site"},   // 8 codes of 9 bits
        {"C2 00 00 00 00 00 00", "a"},         // 7 codes of 17 bits: the second lies at bit 17, all zero
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto block = Hex(c.hex);
        EXPECT_EQ(DecodeProtectedBlock(block.data(), block.size()), c.title) << c.hex;
    }
    // 7 bytes: codes of 17 bits; "a" then 'b' whose code starts at bit 17.
    const auto seven = Hex("C2 00 88 01 00 00 00");
    EXPECT_EQ(DecodeProtectedBlock(seven.data(), seven.size()), "ab");
}

TEST(SetupTitle, EncodeRoundTripsAndRefusesWhatCannotBeStored)
{
    for (const char* title : {"", "a", "ab", "Demo site", "North perimeter, gate 3 (west)"}) {
        std::vector<BYTE> block;
        ASSERT_TRUE(EncodeProtectedBlock(title, block)) << title;
        EXPECT_LE(block.size(), kProtectedBlockSize);
        EXPECT_EQ(DecodeProtectedBlock(block.data(), block.size()), title) << title;
    }
    std::vector<BYTE> block;
    ASSERT_TRUE(EncodeProtectedBlock("ab", block));
    EXPECT_EQ(block, Hex("C2 40 0C"));
    EXPECT_TRUE(EncodeProtectedBlock(std::string(910, 'x'), block));
    EXPECT_EQ(DecodeProtectedBlock(block.data(), block.size()).size(), 910u);
    EXPECT_FALSE(EncodeProtectedBlock(std::string(911, 'x'), block));
    EXPECT_FALSE(EncodeProtectedBlock("caf\xC3\xA9", block));
}
