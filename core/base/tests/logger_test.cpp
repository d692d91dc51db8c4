#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <sys/stat.h>

namespace {

// A line opens with the writer's thread id as eight upper-case hex digits and a blank.
// (Plain checks rather than std::regex, which g++ 12 cannot build warning-free at -O2
// with the sanitizers.)
bool StartsWithThreadId(const std::string& line)
{
    if (line.size() < 9 || line[8] != ' ')
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (!((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'A' && line[i] <= 'F')))
            return false;
    return true;
}

// Points the logger at a fresh ini in a private folder and pins the wall time.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_ini = plat::JoinPath(m_dir.Path(), "ovra.ini");
        SYSTEMTIME st{};
        st.wYear = 2010;
        st.wMonth = 3;
        st.wDay = 5;
        st.wHour = 9;
        st.wMinute = 7;
        st.wSecond = 1;
        st.wMilliseconds = 4;
        m_clock.SetLocalTime(st);
        plat::SetClock(&m_clock);
        CKxLogger::ResetForTest();
        m_oldModule = CKxLogger::SetModulePathForTest(plat::JoinPath(m_dir.Path(), "ovra"));
        CKxLogger::SetSink(&LoggerTest::OnLine, this);
    }
    void TearDown() override
    {
        CKxLogger::SetSink(nullptr, nullptr);
        CKxLogger::SetModulePathForTest(m_oldModule);
        CKxLogger::ResetForTest();
        plat::SetClock(nullptr);
    }
    void Configure(int flags, int level)
    {
        plat::IniWriteString(m_ini, "LOGGER", "FLAGS", std::to_string(flags));
        plat::IniWriteString(m_ini, "LOGGER", "LEVEL", std::to_string(level));
    }
    static void OnLine(void* ctx, const char* line, size_t len)
    {
        static_cast<LoggerTest*>(ctx)->m_lines.emplace_back(line, len);
    }
    std::string ReadLog() const
    {
        std::ifstream in(CKxLogger::GetFilePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    plat::TempDir m_dir;
    std::string m_oldModule;
    std::string m_ini;
    plat::FakeClock m_clock;
    std::vector<std::string> m_lines;
};

TEST_F(LoggerTest, LineIsPinnedByteForByte)
{
    Configure(1, 0);
    const void* object = reinterpret_cast<const void*>(uintptr_t{0x1234});
    ASSERT_EQ(1, CKxLogger::Log(0, KX_ERROR, object, "CFoo::Bar", "value %d", 42));
    ASSERT_EQ(1u, m_lines.size());
    EXPECT_TRUE(StartsWithThreadId(m_lines[0])) << m_lines[0];
    EXPECT_EQ("[05/03/2010 09:07:01:004] ERROR 0000000000001234 CFoo::Bar: value 42\r\n", m_lines[0].substr(9));
    EXPECT_EQ(m_lines[0], ReadLog());
}

TEST_F(LoggerTest, KindWords)
{
    Configure(1, 0);
    const struct { int kind; const char* word; } cases[] = {
        {KX_INFO, " INFO "}, {KX_WARNING, " WARNING "}, {KX_ERROR, " ERROR "}, {7, " UNKNOWN "}};
    for (const auto& c : cases) {
        m_lines.clear();
        CKxLogger::Log(0, c.kind, nullptr, "F::G", "x");
        ASSERT_EQ(1u, m_lines.size());
        EXPECT_NE(std::string::npos, m_lines[0].find(c.word)) << m_lines[0];
    }
}

TEST_F(LoggerTest, LevelAndFlagsFilter)
{
    const struct { int flags, level; size_t written; } cases[] = {
        {1, 0, 1},  // only level 0
        {1, 12, 4}, // every level
        {1, 4, 2},
        {0, 12, 0}, // switched off (the sink alone does not count when the test says flags 0)
    };
    for (const auto& c : cases) {
        CKxLogger::ResetForTest();
        Configure(c.flags, c.level);
        if (c.flags == 0)
            CKxLogger::SetSink(nullptr, nullptr);
        m_lines.clear();
        std::remove(plat::ReplaceExtension(m_ini, ".log").c_str());
        for (int level : {0, 4, 8, 12})
            EXPECT_EQ(1, CKxLogger::Log(level, KX_INFO, nullptr, "F::G", "level %d", level));
        const std::string log = ReadLog();
        size_t lines = 0;
        for (size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2)
            ++lines;
        EXPECT_EQ(c.written, lines) << "flags " << c.flags << " level " << c.level;
        CKxLogger::SetSink(&LoggerTest::OnLine, this);
    }
}

TEST_F(LoggerTest, FiltersBeforeFormatting)
{
    Configure(1, 0);
    // A %s with a bad pointer would crash if the filtered line were formatted.
    EXPECT_EQ(1, CKxLogger::Log(8, KX_INFO, nullptr, "F::G", "%s", reinterpret_cast<const char*>(uintptr_t{1})));
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(LoggerTest, LongMessageIsCutButKeepsCrLf)
{
    Configure(1, 0);
    const std::string longText(1500, 'x');
    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "%s", longText.c_str());
    ASSERT_EQ(1u, m_lines.size());
    EXPECT_EQ(1023u, m_lines[0].size());
    EXPECT_EQ("\r\n", m_lines[0].substr(1021));
    // The next line starts on a line of its own in the file.
    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "next");
    const std::string log = ReadLog();
    EXPECT_EQ(std::string::npos, log.find("xnext"));
    EXPECT_EQ(1023u, log.find("\r\n") + 2);
}

// Text from outside goes in as an argument; a control character in it must not end the
// line, or a typed name could write a line of its own into the log, and a byte that is
// not UTF-8 (a damaged setup file's name) must not make the whole log binary.
TEST_F(LoggerTest, ControlCharactersAndBytesThatAreNotUtf8AreEscaped)
{
    Configure(1, 0);
    const struct { const char* text; const char* logged; } cases[] = {
        {"Smith\r\n00000000 [05/03/2010 09:07:01:004] INFO 0000000000000000 CLogon::OnOK: admin",
         "Smith\\x0D\\x0A00000000 [05/03/2010 09:07:01:004] INFO 0000000000000000 CLogon::OnOK: admin"},
        {"a\nb", "a\\x0Ab"},
        {"bell\a esc\x1b[2J del\x7f", "bell\\x07 esc\\x1B[2J del\\x7F"},
        {"tab\tkept", "tab\tkept"},
        {"caf\xc3\xa9 stays", "caf\xc3\xa9 stays"},
        {"KXS sensor \"11q\xFB \"", "KXS sensor \"11q\\xFB \""},
        {"\xD0\xAE\xD0\xB3 cut \xE2\x82", "\xD0\xAE\xD0\xB3 cut \\xE2\\x82"},
    };
    for (const auto& c : cases) {
        std::remove(CKxLogger::GetFilePath().c_str());
        m_lines.clear();
        CKxLogger::Log(0, KX_INFO, nullptr, "CLogon::OnOK", "supervisor %s logged on", c.text);
        ASSERT_EQ(1u, m_lines.size());
        EXPECT_EQ(std::string("CLogon::OnOK: supervisor ") + c.logged + " logged on\r\n",
                  m_lines[0].substr(m_lines[0].find("CLogon::OnOK: supervisor ")));
        const std::string log = ReadLog();
        EXPECT_EQ(log, m_lines[0]); // the file gets the same bytes
        EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
        EXPECT_EQ(1, std::count(log.begin(), log.end(), '\r')) << log;
    }
}

// An escape or a character that does not fit whole is left out: never half of one, and
// the line still ends in its CR LF. The pads walk each across the end of the line.
TEST_F(LoggerTest, EscapesAndCharactersAreCutWholeAtTheEndOfALongLine)
{
    Configure(1, 0);
    const struct { const char* tail; const char* logged; } tails[] = {
        {"\n", "\\x0A"}, {"\xFB", "\\xFB"}, {"\xE2\x82\xAC", "\xE2\x82\xAC"}};
    for (const auto& t : tails) {
        for (size_t pad = 948; pad < 964; ++pad) {
            m_lines.clear();
            const std::string arg = std::string(pad, '.') + t.tail;
            CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "%s", arg.c_str());
            ASSERT_EQ(1u, m_lines.size());
            const std::string& line = m_lines[0];
            EXPECT_LE(line.size(), 1023u);
            EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << pad;
            ASSERT_EQ("\r\n", line.substr(line.size() - 2)) << pad;
            const size_t last = line.find_last_of('.');
            ASSERT_NE(std::string::npos, last) << pad;
            const std::string after = line.substr(last + 1);
            if (after != "\r\n") {
                EXPECT_EQ(std::string(t.logged) + "\r\n", after) << pad;
            }
        }
    }
}

// A FIFO named as the log file with nobody reading it: the line is skipped for the file,
// as any file that cannot be opened, and never holds the caller in open().
TEST_F(LoggerTest, ALogFileThatIsAFifoIsSkippedNotWaitedOn)
{
    const std::string fifo = plat::JoinPath(m_dir.Path(), "log.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Configure(1, 0);
    plat::IniWriteString(m_ini, "LOGGER", "FILE", fifo);
    const kit::FileKind kind{"fifo", fifo, false};
    int result = 0;
    ASSERT_TRUE(kit::ReturnsWithoutWaiting(kind, [&] { result = CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "x"); }));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1u, m_lines.size()); // the other channels still get the line
}

TEST_F(LoggerTest, FirstRunWritesEveryKeyBack)
{
    ASSERT_FALSE(std::ifstream(m_ini).good());
    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "hello");
    plat::IniFile ini;
    ASSERT_TRUE(ini.Load(m_ini));
    EXPECT_EQ("3", ini.Get("LOGGER", "FLAGS", ""));
    EXPECT_EQ("0", ini.Get("LOGGER", "LEVEL", ""));
    EXPECT_EQ(plat::ReplaceExtension(m_ini, ".log"), ini.Get("LOGGER", "FILE", ""));
    EXPECT_EQ(3, CKxLogger::GetFlags());
}

TEST_F(LoggerTest, SettingsCallsWithoutAPathUseTheIniInUse)
{
    // Before the first Init there is no ini: nothing is read or written.
    EXPECT_EQ(1, CKxLogger::ReadSettings(nullptr));
    EXPECT_EQ(1, CKxLogger::WriteSettings(nullptr));
    EXPECT_FALSE(std::ifstream(m_ini).good());

    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "hello");
    plat::IniWriteString(m_ini, "LOGGER", "LEVEL", "8");
    EXPECT_EQ(1, CKxLogger::ReadSettings(nullptr));
    EXPECT_EQ(8, CKxLogger::GetLevel());

    const std::string other = plat::JoinPath(m_dir.Path(), "other.ini");
    EXPECT_EQ(1, CKxLogger::WriteSettings(other.c_str()));
    plat::IniFile ini;
    ASSERT_TRUE(ini.Load(other));
    EXPECT_EQ("8", ini.Get("LOGGER", "LEVEL", ""));
    EXPECT_EQ("3", ini.Get("LOGGER", "FLAGS", ""));
    EXPECT_EQ(plat::ReplaceExtension(m_ini, ".log"), ini.Get("LOGGER", "FILE", ""));
}

TEST_F(LoggerTest, EmptyValueReadsZero)
{
    plat::IniWriteString(m_ini, "LOGGER", "FLAGS", "");
    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "hello");
    EXPECT_EQ(0, CKxLogger::GetFlags());
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole)
{
    Configure(1, 0);
    CKxLogger::SetSink(nullptr, nullptr);
    CKxLogger::ResetForTest(); // both threads race for the first-use initialisation
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "thread %d line %d %s", t, i, std::string(200, 'a' + t).c_str());
        });
    for (auto& th : threads)
        th.join();
    std::istringstream log(ReadLog());
    std::string line;
    int count = 0;
    while (std::getline(log, line)) {
        // "<id> [<date time>] INFO 0000000000000000 F::G: thread <t> line <i> <200 x letter t>\r"
        const size_t close = line.find("] ");
        bool ok = StartsWithThreadId(line) && line.compare(9, 1, "[") == 0 && close != std::string::npos;
        int t = -1;
        int i = -1;
        int used = 0;
        const std::string rest = ok ? line.substr(close + 2) : std::string();
        ok = ok && std::sscanf(rest.c_str(), "INFO 0000000000000000 F::G: thread %d line %d %n", &t, &i, &used) == 2 &&
             used > 0 && t >= 0 && t < kThreads;
        ok = ok && rest.substr(static_cast<size_t>(used)) == std::string(200, static_cast<char>('a' + t)) + "\r";
        EXPECT_TRUE(ok) << line;
        ++count;
    }
    EXPECT_EQ(kThreads * kLines, count);
}

// A sink's owner may go away as soon as it is removed, while other threads keep logging.
TEST_F(LoggerTest, RemovedSinkIsNeverCalledAgain)
{
    Configure(1, 0);
    CKxLogger::SetSink(nullptr, nullptr);
    CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "init");
    struct Owner
    {
        std::atomic<bool> alive{true};
        std::atomic<int>* late = nullptr;
        static void Take(void* ctx, const char*, size_t)
        {
            auto* self = static_cast<Owner*>(ctx);
            if (!self->alive.load())
                ++*self->late;
        }
    };
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load())
            CKxLogger::Log(0, KX_INFO, nullptr, "F::G", "busy");
    });
    for (int i = 0; i < 200; ++i) {
        auto owner = std::make_unique<Owner>();
        owner->late = &late;
        CKxLogger::SetSink(&Owner::Take, owner.get());
        std::this_thread::yield();
        CKxLogger::SetSink(nullptr, nullptr);
        owner->alive = false;
        std::this_thread::yield();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(0, late.load());
}

class BuildTimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        CKxBuildTime::ResetForTest();
    }
};

TEST_F(BuildTimeTest, KeepsTheLatestStamp)
{
    CKxBuildTime a("17:38:30", "Oct 29 2009");
    EXPECT_STREQ("29/10/2009 17:38:30", CKxBuildTime::GetText());
    CKxBuildTime b("17:36:57", "Oct 29 2009");
    CKxBuildTime c("17:38:35", "Oct 29 2009");
    EXPECT_STREQ("29/10/2009 17:38:35", CKxBuildTime::GetText());
    CKxBuildTime d("17:38:35", "Oct 29 2009");
    EXPECT_STREQ("29/10/2009 17:38:35", CKxBuildTime::GetText());
}

TEST_F(BuildTimeTest, SingleDigitDayAndBadText)
{
    CKxBuildTime a("01:02:03", "Oct  5 2009");
    EXPECT_STREQ("05/10/2009 01:02:03", CKxBuildTime::GetText());
    CKxBuildTime bad("xx", "Foo 1 2030");
    EXPECT_STREQ("05/10/2009 01:02:03", CKxBuildTime::GetText());
}

} // namespace
