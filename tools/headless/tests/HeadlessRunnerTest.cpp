// The headless runner: its command line, its record lines, the report store behind it
// and the program itself on the bundled demo site.
#include "tools/headless/HeadlessRunner.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "report/KxReport.h"

#include <gtest/gtest.h>

#include <QString>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

// Runs a shell command to its end: its standard output, and its wait status (-1 when
// it could not be started).
int RunProgramStatus(const std::string& cmd, std::string& out)
{
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return ::pclose(p);
}

// The same, and whether it exited with 0.
bool RunProgram(const std::string& cmd, std::string& out)
{
    return RunProgramStatus(cmd, out) == 0;
}

// The demo run's report store holds printed records as the console stores them: its
// alarms, and none of the kinds the console never keeps.
TEST(HeadlessReport, PrintedRecordsAreStoredAsTheConsoleStoresThem)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    HEADLESS_OPTIONS o;
    o.setup = OVRA_DEMO_SETUP;
    o.demo = true;
    o.demoOffset = 42;
    o.duration = 2;
    o.reportDir = plat::JoinPath(dir.Path(), "REPORT");
    o.settings = plat::JoinPath(dir.Path(), "registry.dat");
    o.schedule = false;
    o.phone = false;
    FILE* sink = std::fopen("/dev/null", "w");
    std::vector<std::pair<int, std::string>> printed;
    {
        CHeadlessRunner runner(o, sink);
        runner.onRecord = [&](const EVENT& ev, int, int64_t) {
            printed.emplace_back(ev.kind, std::string(GetEventText(ev)));
        };
        ASSERT_EQ(runner.Start(), 1);
        EXPECT_EQ(runner.Run(-1), 1); // the duration ends it
        runner.Shutdown();
        EXPECT_EQ(runner.GetPrinted(), static_cast<int64_t>(printed.size()));
    }
    std::fclose(sink);
    EXPECT_GT(printed.size(), 3u);
    CKxReport report;
    ASSERT_EQ(report.Create(o.reportDir.c_str(), 0), 1);
    std::vector<REPORT_EVENT> events;
    ASSERT_TRUE(report.ReadEvents(events));
    EXPECT_LE(events.size(), printed.size());
    bool alarm = false;
    for (const REPORT_EVENT& e : events) {
        alarm = alarm || e.kind == EVENT_SENSOR_ALARM;
        EXPECT_NE(std::find(printed.begin(), printed.end(), std::make_pair(int(e.kind), e.text)), printed.end())
            << int(e.kind) << " " << e.text;
        for (int never : {EVENT_SENSOR_NOTICE, EVENT_CAPTURE_DONE, EVENT_DEMO_TARGET, EVENT_SENSOR_CONNECTED})
            EXPECT_NE(e.kind, never) << e.text;
    }
    EXPECT_TRUE(alarm);
}

TEST(HeadlessArgs, WordsAndOptions)
{
    const char* argv[] = {"ovra-headless", "--json", "--report", "/tmp/r", "--duration", "2.5", "demo", "x.kxs"};
    HEADLESS_OPTIONS o;
    std::string why;
    ASSERT_TRUE(ParseHeadlessArgs(8, const_cast<char**>(argv), o, why)) << why;
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.reportDir, "/tmp/r");
    EXPECT_DOUBLE_EQ(o.duration, 2.5);
    EXPECT_EQ(o.setup, "x.kxs");
    for (std::vector<const char*> bad : {std::vector<const char*>{"x", "--duration", "-1"},
                                         std::vector<const char*>{"x", "--duration"},
                                         std::vector<const char*>{"x", "--what"},
                                         std::vector<const char*>{"x", "a.kxs", "b.kxs"},
                                         std::vector<const char*>{"x", "/dir/demo"}}) {
        HEADLESS_OPTIONS p;
        const bool ok = ParseHeadlessArgs(static_cast<int>(bad.size()), const_cast<char**>(bad.data()), p, why);
        if (bad.size() == 2 && std::string(bad[1]) == "/dir/demo") {
            EXPECT_TRUE(ok); // a path holding "demo" is a setup file, not demo mode
            EXPECT_FALSE(p.demo);
        } else {
            EXPECT_FALSE(ok) << bad[1];
        }
    }
}

TEST(HeadlessFormat, JsonCarriesTheTextVerbatimTheStateAndThePayload)
{
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_SENSOR_ALARM;
    ev.index = 3;
    SetEventText(ev, "50% \"x\"\n\\");
    EVENT_TARGET t = {};
    t.angle = 90;
    t.distance = 20;
    SetEventPayload(ev, t);
    const std::string json = CHeadlessRunner::FormatRecord(ev, true, 1234, 5);
    EXPECT_NE(json.find("\"text\":\"50% \\\"x\\\"\\u000a\\\\\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"mono_us\":1234,\"state\":5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"angle\":90.0000,\"distance\":20.0000"), std::string::npos) << json;
    const std::string plain = CHeadlessRunner::FormatRecord(ev, false, 0, -1);
    EXPECT_EQ(plain.rfind("EVENT 5 ", 0), 0u) << plain;
    EXPECT_NE(plain.find("index=3 head=0 target=0 angle=90.0000 distance=20.0000"), std::string::npos) << plain;
}

// A record's text from the wire or a damaged file is printed as valid UTF-8 and valid
// JSON: characters pass, controls are \u escapes, other bytes read "\xHH".
TEST(HeadlessFormat, TextsThatAreNotUtf8StayValidJson)
{
    const struct
    {
        const char* what;
        const char* text;
        const char* json;
    } cases[] = {
        {"two-byte", "S\xC3\xBC" "d", "\"S\xC3\xBC" "d\""},
        {"Cyrillic", "\xD0\xAE\xD0\xB3", "\"\xD0\xAE\xD0\xB3\""},
        {"four-byte", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"the damaged name", "11q\xFB ", "\"11q\\\\xFB \""},
        {"cut at the end", "cut \xD0", "\"cut \\\\xD0\""},
        {"surrogate", "\xED\xA0\x80", "\"\\\\xED\\\\xA0\\\\x80\""},
        {"DEL and C1", "\x7F\xC2\x9B" "2J", "\"\\u007f\\u009b2J\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_SENSOR_NOTICE;
        SetEventText(ev, c.text);
        const std::string json = CHeadlessRunner::FormatRecord(ev, true, 0, -1);
        EXPECT_NE(json.find(std::string("\"text\":") + c.json + ","), std::string::npos) << json;
        const std::string plain = CHeadlessRunner::FormatRecord(ev, false, 0, -1);
        EXPECT_NE(plain.find(std::string(" ") + c.json + " index="), std::string::npos) << plain;
    }
}

// The program itself on the bundled demo site, its demo clips started 42 s in: the
// lines' creation records, then the demo targets as alarms of the first two sensors on
// the multi-drop line (clip 0 and clip 1), then the end on time.
TEST(HeadlessProgram, DemoSitePrintsTheDemoTargets)
{
    plat::TempDir dir;
    // The site folder is the setup file's: a private one, since the program writes its phone
    // list back there at the end and another test may be reading the bundled one.
    const std::string built = std::string(OVRA_DEMO_SETUP).substr(0, std::string(OVRA_DEMO_SETUP).rfind('/'));
    for (const char* f : {"setup.kxs", "setup.kxs.grp", "ovra_phone.dat", "demo1.avi", "demo2.avi"})
        ASSERT_EQ(0, ::symlink(plat::JoinPath(built, f).c_str(), plat::JoinPath(dir.Path(), f).c_str())) << f;
    const std::string cmd = std::string(OVRA_HEADLESS_BIN) + " --json --no-schedule --settings " +
                            plat::JoinPath(dir.Path(), "r.dat") + " --duration 3 --demo-offset 42 DEMO " +
                            plat::JoinPath(dir.Path(), "setup.kxs") + " 2>/dev/null";
    std::string out;
    EXPECT_TRUE(RunProgram(cmd, out)) << out;
    int lines = 0;
    for (size_t at = out.find("{\"kind\":17"); at != std::string::npos; at = out.find("{\"kind\":17", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3) << out;
    EXPECT_NE(out.find("{\"kind\":5,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"index\":0,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"index\":1,"), std::string::npos) << out;
}

// A start without a whole setup file ends at once with its message and a failing exit
// status, instead of running a site that watches nothing.
TEST(HeadlessProgram, ASetupFileNotLoadedFailsTheStart)
{
    plat::TempDir dir;
    const std::string empty = plat::JoinPath(dir.Path(), "empty.kxs");
    const std::string damaged = plat::JoinPath(dir.Path(), "damaged.kxs");
    ASSERT_TRUE(plat::WriteFileAtomic(empty, std::vector<uint8_t>{}));
    std::vector<uint8_t> demo;
    ASSERT_TRUE(plat::ReadFile(OVRA_DEMO_SETUP, demo));
    demo.resize(demo.size() / 2);
    ASSERT_TRUE(plat::WriteFileAtomic(damaged, demo));
    const struct
    {
        const char* what;
        std::string path;
        const char* said; // the reader's own message
    } cases[] = {
        {"missing", plat::JoinPath(dir.Path(), "none.kxs"), "Cannot open the setup file"},
        {"empty", empty, "The setup file is damaged"},
        {"unreadable", dir.Path(), ""},
        {"damaged", damaged, "The setup file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cmd = std::string(OVRA_HEADLESS_BIN) + " --no-schedule --no-phone --settings " +
                                plat::JoinPath(dir.Path(), "r.dat") + " --duration 5 '" + c.path + "' 2>&1";
        std::string out;
        const int status = RunProgramStatus(cmd, out);
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find("ovra-headless: the setup file \"" + c.path + "\" is not loaded, no site runs"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find("EVENT "), std::string::npos) << out; // no line was made
    }
}

// A setup file whose name is not UTF-8: what the program writes on its streams stays
// valid UTF-8, the byte shown as "\xFB".
TEST(HeadlessProgram, ANameThatIsNotUtf8IsPrintedEscaped)
{
    plat::TempDir dir;
    const std::string cmd = std::string(OVRA_HEADLESS_BIN) + " --no-schedule --no-phone --settings " +
                            plat::JoinPath(dir.Path(), "r.dat") + " --duration 5 '" +
                            plat::JoinPath(dir.Path(), "11q\xFB.kxs") + "' 2>&1";
    std::string out;
    const int status = RunProgramStatus(cmd, out);
    ASSERT_NE(status, -1);
    EXPECT_NE(out.find("ovra-headless: the setup file \"" + plat::JoinPath(dir.Path(), "11q\\xFB.kxs") +
                       "\" is not loaded"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\xFB'), std::string::npos) << out;
    EXPECT_EQ(QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size())).toUtf8().toStdString(), out);
}

// Started under a low soft limit on open files, the program raises it to the hard one
// before anything else and logs the figure.
TEST(HeadlessProgram, RaisesItsOpenFilesLimitAtStart)
{
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max == RLIM_INFINITY || lim.rlim_max <= 128)
        GTEST_SKIP() << "no finite hard limit above 128";
    plat::TempDir dir;
    const std::string cmd = "ulimit -Sn 128 && exec " + std::string(OVRA_HEADLESS_BIN) +
                            " --no-schedule --no-phone --settings " + plat::JoinPath(dir.Path(), "r.dat") +
                            " --duration 0.2 DEMO " + OVRA_DEMO_SETUP + " 2>&1 >/dev/null";
    std::string log;
    const int status = RunProgramStatus(cmd, log);
    ASSERT_NE(status, -1);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("KxRaiseOpenFileLimit: Open files limit " + std::to_string(lim.rlim_max)), std::string::npos)
        << log;
}

// The alarm capture without a window: the demo movies feed the capture board, a demo
// target's alarm aims its camera, and every picture is stored under the alarm's report
// key and announced by a kind-21 record.
TEST(HeadlessProgram, AlarmPicturesReachTheReport)
{
    plat::TempDir dir;
    const std::string report = plat::JoinPath(dir.Path(), "REPORT");
    const std::string cmd = std::string(OVRA_HEADLESS_BIN) + " --json --no-schedule --no-phone --settings " +
                            plat::JoinPath(dir.Path(), "r.dat") + " --report " + report +
                            " --duration 8 --demo-offset 42 DEMO " + OVRA_DEMO_SETUP + " 2>/dev/null";
    std::string out;
    EXPECT_TRUE(RunProgram(cmd, out)) << out;
    int pictures = 0;
    for (size_t at = out.find("{\"kind\":21,"); at != std::string::npos; at = out.find("{\"kind\":21,", at + 1))
        ++pictures;
    EXPECT_GT(pictures, 0) << out;
    // The East sensor's alarms (index 1) are pictured too, and their lines name it.
    bool east = false;
    for (size_t at = out.find("{\"kind\":21,"); at != std::string::npos; at = out.find("{\"kind\":21,", at + 1))
        east = east || out.compare(out.find("\"index\":", at), 10, "\"index\":1,") == 0;
    EXPECT_TRUE(east) << out;

    CKxReport store;
    ASSERT_EQ(store.Create(report.c_str(), 0), 1);
    std::vector<REPORT_EVENT> events;
    ASSERT_TRUE(store.ReadEvents(events));
    int stored = 0;
    for (const REPORT_EVENT& e : events) {
        EXPECT_NE(e.kind, EVENT_CAPTURE_DONE); // announced, not stored as a record
        if (e.kind != EVENT_SENSOR_ALARM)
            continue;
        std::vector<std::vector<uint8_t>> jpegs;
        ASSERT_TRUE(store.ReadImages(e.key, jpegs));
        for (const std::vector<uint8_t>& j : jpegs) {
            // A whole JPEG: start and end of image.
            ASSERT_GE(j.size(), 4u);
            EXPECT_EQ(j[0], 0xFF);
            EXPECT_EQ(j[1], 0xD8);
            EXPECT_EQ(j[j.size() - 2], 0xFF);
            EXPECT_EQ(j[j.size() - 1], 0xD9);
        }
        stored += static_cast<int>(jpegs.size());
    }
    // Each picture announced is one stored with its alarm.
    EXPECT_EQ(stored, pictures) << out;
}

} // namespace
