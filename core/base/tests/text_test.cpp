/*
 * Checks how text is made fit to show: valid UTF-8 passes through, while control characters other
 * than tab and bytes that form no valid character become a backslash, x and two hex digits. One
 * table of inputs and expected results feeds the unbounded, the appending and the bounded form, so
 * the three must agree. The length function that tells a whole character from a broken one is
 * tested by itself at the end.
 */
#include "core/base/KxText.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

struct Case
{
    const char* what;
    // Held as std::string and not as a char pointer, so that a case can carry a NUL in its middle,
    // built with an explicit length.
    std::string text;
    std::string shown;
};

// The same text, since it is valid and holds no control character.
Case Kept(const char* what, const std::string& text)
{
    return {what, text, text};
}

// Some literals are split because a hex escape takes in every hex digit after it: \xBC followed
// directly by d would be read as one number. The invalid cases sit just beyond the valid limits,
// such as F4 90 80 80 right after the last valid F4 8F BF BF. C1 controls are well-formed UTF-8
// and still escaped, byte by byte.
const Case kCases[] = {
    Kept("empty", ""),
    Kept("ASCII", "KXS sensor \"North 1\": line 3"),
    Kept("tab", "a\tb"),
    Kept("two-byte", "S\xC3\xBC" "d"),
    Kept("Cyrillic", "\xD0\xAE\xD0\xB3 \xD0\x92\xD0\xBE\xD1\x80\xD0\xBE\xD1\x82\xD0\xB0"),
    Kept("three-byte", "\xE2\x82\xAC 5"),
    Kept("four-byte", "\xF0\x9F\x98\x80"),
    Kept("first and last of each length", "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                                           "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"),
    Kept("escape already written", "11q\\xFB "),
    {"the damaged name", "11q\xFB ", "11q\\xFB "},
    {"lone byte", "\xFB", "\\xFB"},
    {"Latin-1 text", "S\xFC" "d", "S\\xFCd"},
    {"cut at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
    {"four-byte cut at the end", "\xF0\x9F\x98", "\\xF0\\x9F\\x98"},
    {"cut by ASCII", "\xE2\x82x", "\\xE2\\x82x"},
    {"lead before a whole character", "\xC3S\xC3\xBC", "\\xC3S\xC3\xBC"},
    {"stray continuation", "a\x80" "b\xBF", "a\\x80b\\xBF"},
    {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"overlong two-byte", "\xC1\xBF", "\\xC1\\xBF"},
    {"overlong three-byte", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
    {"high surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"low surrogate", "\xED\xBF\xBF", "\\xED\\xBF\\xBF"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"},
    {"FE FF", "\xFE\xFF", "\\xFE\\xFF"},
    {"line end", "a\r\nb", "a\\x0D\\x0Ab"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"terminal escape and DEL", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
    {"C1 control", "\xC2\x85 \xC2\x9B" "2J", "\\xC2\\x85 \\xC2\\x9B2J"},
    {"everything at once", "S\xC3\xBC" "d\xFB\n\xD0\xAE", "S\xC3\xBC" "d\\xFB\\x0A\xD0\xAE"},
};

TEST(KxText, EscapesWhatIsNotUtf8OrIsAControl)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string shown = KxEscapedText(c.text);
        EXPECT_EQ(shown, c.shown);
        // What was written once is left as it is the next time.
        EXPECT_EQ(KxEscapedText(shown), shown);
        // The text already in the target must stay in front, unchanged.
        std::string appended = "x";
        KxAppendEscapedText(appended, c.text);
        EXPECT_EQ(appended, "x" + c.shown);
    }
}

// Into a short buffer: what fits of the whole escaping, a character or an escape only
// whole (ASCII may be cut anywhere).
TEST(KxText, ABoundedCopyNeverCutsACharacterOrAnEscape)
{
    const std::string text = "ab\xFB\xC3\xBC" "c";
    // Indexed by room. The full result is 9 bytes: ab takes 2, the escape 4, the two-byte
    // character 2 and c 1. So rooms 2 to 5 all give ab, room 6 first holds the escape, and room 7
    // is one byte short of the next character.
    const char* const byRoom[] = {"", "a", "ab", "ab", "ab", "ab", "ab\\xFB", "ab\\xFB", "ab\\xFB\xC3\xBC",
                                  "ab\\xFB\xC3\xBC" "c", "ab\\xFB\xC3\xBC" "c"};
    for (size_t room = 0; room < std::size(byRoom); ++room) {
        std::string out(room, '#');
        // The call returns how many bytes it wrote. A count that is too high would leave a # in
        // the result and fail the comparison.
        out.resize(KxEscapeTextInto(out.data(), room, text));
        EXPECT_EQ(out, byRoom[room]) << room;
    }
    // Every case at every room: a start of its escaping that is itself whole text.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (size_t room = 0; room <= c.shown.size(); ++room) {
            std::string out(room, '#');
            const size_t n = KxEscapeTextInto(out.data(), room, c.text);
            ASSERT_LE(n, room);
            out.resize(n);
            EXPECT_EQ(out, c.shown.substr(0, n)) << room;
            // A character cut in half would be escaped here and so differ. An escape cut in half
            // is plain ASCII and would pass, which is why the table above spells out the result
            // for each room.
            EXPECT_EQ(KxEscapedText(out), out) << room;
            if (room == c.shown.size()) {
                EXPECT_EQ(n, room);
            }
        }
    }
}

// The length is that of the first character alone, so a two-byte character followed by x gives 2.
// Empty, cut off or invalid input gives 0.
TEST(KxText, CharLength)
{
    const struct
    {
        std::string bytes;
        size_t length;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"\xC3\xBC", 2},
        {"\xC3\xBCx", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xC3", 0},
        {"\xE2\x82", 0},
        {"\x80", 0},
        {"\xC0\x80", 0},
        {"\xED\xA0\x80", 0},
        {"\xF4\x90\x80\x80", 0},
        {"\xF5\x80\x80\x80", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KxUtf8CharLength(c.bytes.data(), c.bytes.size()), c.length) << testing::PrintToString(c.bytes);
}

} // namespace
