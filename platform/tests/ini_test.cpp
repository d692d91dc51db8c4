/*
 * Checks the INI reader and writer, first on documents in memory and then on files in a temporary
 * folder. The in-memory tests parse a literal, look keys up or change them, and compare the
 * complete text afterwards, so a change to a line that was not addressed shows up. The file tests
 * use the one-call functions that take a path and compare the raw bytes on disk in between. Each
 * test builds its own document or folder and needs nothing from the others.
 */
#include "platform/Ini.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace plat;

namespace {

// A failed read is recorded but does not end the caller, since the ASSERT macros work only in
// functions returning void. The bytes are copied unchanged, so comparisons see carriage returns
// too.
std::string ReadText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadFile(path, bytes));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(Ini, LookupTable)
{
    IniFile ini;
    // Blanks around keys, values and section names are dropped: "  FLAGS = 3  " gives FLAGS and 3.
    // A matching pair of quotes is removed and protects the blanks inside it, while the unpaired
    // quote of half stays in the value. Lines without '=' or without a key yield nothing.
    ini.Parse("top=before any section\n"
              "[LOGGER]\n"
              "  FLAGS = 3  \n"
              "LEVEL=\n"
              "; FILE=commented out\n"
              "quoted=\"  a b  \"\n"
              "single='x'\n"
              "half=\"x\n"
              "novalue\n"
              "=nokey\n"
              "dup=first\n"
              "Dup=second\n"
              "[ Ports ]\r\n"
              "COM1=/dev/ttyUSB0\r\n"
              "[logger]\n"
              "LATE=in a repeated section\n"
              "[broken\n"
              "x=y\n");
    // The word "default" in want marks a key that must not be found. This works because no value
    // in the text above is that word.
    struct Case
    {
        const char* section;
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"LOGGER", "FLAGS", "3"},
        {"logger", "flags", "3"},
        {"Logger", "Level", ""},
        {"LOGGER", "FILE", "default"},
        {"LOGGER", "quoted", "  a b  "},
        {"LOGGER", "single", "x"},
        {"LOGGER", "half", "\"x"},
        {"LOGGER", "novalue", "default"},
        {"LOGGER", "", "default"},
        {"LOGGER", "DUP", "first"},
        {"PORTS", "com1", "/dev/ttyUSB0"},
        {"ports", "COM2", "default"},
        {"LOGGER", "LATE", "default"}, // only the first section of a name counts
        {"", "top", "before any section"},
        {"MISSING", "FLAGS", "default"},
        {"PORTS", "x", "default"}, // "[broken" is no header: x=y is in the repeated LOGGER
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.key);
        EXPECT_EQ(ini.Get(c.section, c.key, "default"), c.want);
        // Has must tell an empty value from a missing key: "LEVEL=" expects "" from Get and true
        // from Has.
        EXPECT_EQ(ini.Has(c.section, c.key), std::string(c.want) != "default");
    }
    // Keys come in file order with the spelling of their first line. Dup is not listed beside dup,
    // and LATE is missing because its section repeats an earlier name.
    EXPECT_EQ(ini.Keys("logger"),
              (std::vector<std::string>{"FLAGS", "LEVEL", "quoted", "single", "half", "dup"}));
    EXPECT_TRUE(ini.Keys("none").empty());
}

// Lines a write inserts move every later section: lookups and writes after it still
// find their own lines.
TEST(Ini, LookupsAfterInsertingWritesFindTheirLines)
{
    IniFile ini;
    ini.Parse("[A]\na=1\n[B]\nb=2\n[C]\nc=3\n");
    // A lookup before the first write, so that a line position remembered from it would be out of
    // date afterwards.
    ASSERT_EQ(ini.Get("C", "c", ""), "3");
    ASSERT_TRUE(ini.Set("A", "a2", "x"));  // inserted inside the file
    ASSERT_TRUE(ini.Set("D", "d", "4"));   // a new section at the end
    ASSERT_TRUE(ini.Set("", "top", "0"));  // before the first header
    ASSERT_TRUE(ini.Set("b", "B", "22"));  // an existing key after the insertions
    ASSERT_TRUE(ini.Set("C", "c2", "y"));
    const struct
    {
        const char* section;
        const char* key;
        const char* want;
    } cases[] = {{"A", "a", "1"}, {"A", "a2", "x"}, {"B", "b", "22"}, {"C", "c", "3"},
                 {"C", "c2", "y"}, {"D", "d", "4"}, {"", "top", "0"}, {"B", "a2", "-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.key);
        // "-" is the fallback. The row B/a2 expects it, because the key inserted at the end of A
        // must not be taken for one of B.
        EXPECT_EQ(ini.Get(c.section, c.key, "-"), c.want);
    }
    EXPECT_EQ(ini.Keys("c"), (std::vector<std::string>{"c", "c2"}));
    // c2 stands directly after c=3, ahead of the blank line that came with [D]: a new key goes
    // before the blank lines that end its section. The write to b/B changed the value but kept the
    // spelling of the file.
    EXPECT_EQ(ini.Text(), "top=0\n[A]\na=1\na2=x\n[B]\nb=22\n[C]\nc=3\nc2=y\n\n[D]\nd=4\n");
}

TEST(Ini, WritesKeepEveryOtherLine)
{
    struct Case
    {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // A replaced line is written anew as key=value, so " Level = 1 ; x" becomes "Level=4" and
    // loses its indentation and the remark behind the value; comments on lines of their own stay.
    // A replaced line keeps its own line end, as x=5 does between two LF lines. A last line
    // without a line end gets one before anything is added behind it.
    const Case cases[] = {
        {"replace keeps key spelling and comments", "; head\n[LOGGER]\n Level = 1 ; x\n\n; tail\n",
         "logger", "LEVEL", "4", "; head\n[LOGGER]\nLevel=4\n\n; tail\n"},
        {"new key goes to the end of its section", "[A]\nx=1\n\n[B]\ny=2\n", "a", "z", "3",
         "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"new key in an empty section", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        {"new key before trailing comments", "[A]\nx=1\n; about B\n[B]\n", "A", "k", "v",
         "[A]\nx=1\nk=v\n; about B\n[B]\n"},
        {"new section at the end after a blank line", "[A]\nx=1\n", "B", "k", "v",
         "[A]\nx=1\n\n[B]\nk=v\n"},
        {"no blank line added twice", "[A]\nx=1\n\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
        {"empty document", "", "LOGGER", "FLAGS", "3", "[LOGGER]\nFLAGS=3\n"},
        {"CRLF file gets CRLF lines", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"CRLF file, new section", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        {"mixed endings kept per line", "[A]\nx=1\r\nq=0\n", "A", "x", "5", "[A]\nx=5\r\nq=0\n"},
        {"last line without line end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        {"last line without line end, new section", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"value trimmed, line break neutralised", "[A]\n", "A", "k", "  a\nb=c  ", "[A]\nk=a b=c\n"},
        {"line breaks at the ends trimmed too", "[A]\n", "A", "k", "\r\na\n\n", "[A]\nk=a\n"},
        {"key before any section", "[A]\nx=1\n", "", "top", "1", "top=1\n[A]\nx=1\n"},
        {"bad key refused", "[A]\n", "A", "a=b", "1", "[A]\n"},
        {"bad section refused", "[A]\n", "B]\n[C", "k", "1", "[A]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini;
        ini.Parse(c.before);
        EXPECT_EQ(ini.Text(), c.before); // parse and print is the identity
        // The result is not checked here; a refused write shows by the text staying as it was.
        ini.Set(c.section, c.key, c.value);
        EXPECT_EQ(ini.Text(), c.after);
        // A second document parsed from the output shows that the value survives being written,
        // not just being held in memory.
        IniFile again;
        again.Parse(ini.Text());
        // Only the refused rows have the same text before and after, and they have no stored value
        // to look up.
        if (std::string(c.after) != c.before) {
            // The value as stored: line breaks made blanks, then trimmed; the
            // document in memory and the file read back agree on it.
            std::string want = c.value;
            // "  a\nb=c  " becomes "  a b=c  " here and "a b=c" after the trimming. The '=' inside
            // the value does no harm, as the key ends at the first one.
            for (char& ch : want)
                if (ch == '\n' || ch == '\r')
                    ch = ' ';
            // A value of nothing but blanks would make find_first_not_of return npos and substr
            // throw, so a row that changes the text needs a value with at least one other
            // character.
            want = want.substr(want.find_first_not_of(' '));
            want = want.substr(0, want.find_last_not_of(' ') + 1);
            EXPECT_EQ(again.Get(c.section, c.key, "none"), want);
            EXPECT_EQ(ini.Get(c.section, c.key, "none"), want);
        }
    }
}

TEST(Ini, FileRoundTripThroughTheWindowsStyleCalls)
{
    TempDir tmp;
    const std::string path = JoinPath(tmp.Path(), "ovra.ini");
    // The fallback is returned for a file that does not exist, just as for a missing key.
    EXPECT_EQ(IniGetString(path, "LOGGER", "FLAGS", "3"), "3"); // missing file
    IniFile missing;
    EXPECT_FALSE(missing.Load(path));
    EXPECT_EQ(missing.Text(), "");

    // Each call must build on what the earlier ones left in the file. The fifth differs from the
    // second only in case and value, so it replaces LEVEL in its place and the file ends up with
    // four keys.
    ASSERT_TRUE(IniWriteString(path, "LOGGER", "FLAGS", "3"));
    ASSERT_TRUE(IniWriteString(path, "LOGGER", "LEVEL", "0"));
    ASSERT_TRUE(IniWriteString(path, "LOGGER", "FILE", "/var/log/ovra.log"));
    ASSERT_TRUE(IniWriteString(path, "PORTS", "COM1", "/dev/ttyUSB0"));
    ASSERT_TRUE(IniWriteString(path, "logger", "level", "2"));
    EXPECT_EQ(ReadText(path), "[LOGGER]\nFLAGS=3\nLEVEL=2\nFILE=/var/log/ovra.log\n\n[PORTS]\nCOM1=/dev/ttyUSB0\n");
    EXPECT_EQ(IniGetString(path, "Logger", "File", ""), "/var/log/ovra.log");
    EXPECT_FALSE(IniWriteString(path, "LOGGER", "", "x"));

    // A hand-edited CRLF file keeps its comments and endings; the mode is kept too.
    const std::string edited = "; site settings\r\n[LOGGER]\r\nFLAGS=1\r\n\r\n; end\r\n";
    ASSERT_TRUE(WriteFileAtomic(path, edited.data(), edited.size(), 0640));
    ASSERT_TRUE(IniWriteString(path, "LOGGER", "LEVEL", "5"));
    // LEVEL goes right behind FLAGS, before the blank line and the closing comment, and takes the
    // CRLF ending of the file.
    EXPECT_EQ(ReadText(path), "; site settings\r\n[LOGGER]\r\nFLAGS=1\r\nLEVEL=5\r\n\r\n; end\r\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    // Set changes the document in memory; the file gets the new section only with Save.
    ini.Set("NEW", "k", "v");
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(IniGetString(path, "new", "K", ""), "v");
}

TEST(Ini, UnreadableFileIsNeverReplaced)
{
    TempDir tmp;
    // A folder where the file should be: reading fails with something else than "missing".
    const std::string path = JoinPath(tmp.Path(), "ovra.ini");
    // A folder cannot be read as a file by root either, so the test also holds where a file
    // without read permission would still open.
    ASSERT_TRUE(MakeDirs(path));
    EXPECT_EQ(IniGetString(path, "A", "b", "def"), "def");
    EXPECT_FALSE(IniWriteString(path, "A", "b", "c"));
    struct stat st{};
    // The refused write must leave the folder in place, neither removed nor replaced by a file.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A missing folder cannot be written either.
    EXPECT_FALSE(IniWriteString(JoinPath(tmp.Path(), "no/such.ini"), "A", "b", "c"));
}
