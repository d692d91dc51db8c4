// The headless runner takes the console's road: the same records, one pass each, through
// the console's main dialog (over its own site, its report glue, a recording video and a
// silent siren) and through the runner, are stored, listed, captured and sounded alike.
#include "tools/headless/HeadlessRunner.h"

#include "console/app/ConsoleSiteArray.h"
#include "console/app/HalvernDlg.h"
#include "console/alert/AlarmSink.h"
#include "console/alert/AlarmSounder.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "report/KxReport.h"
#include "site/sensors/Sensor.h"
#include "tools/setupwriter/SiteDescription.h"
#include "video/model/VideoDevice.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Writes one small setup file, drives the kRows records through a CHalvernDlg and then through a
// CHeadlessRunner, and compares what the two did. Each record is pushed into the program's own
// queue and followed by one pass, which leaves a PASS; the stored rows are read back from the two
// report folders once both programs have closed. A record's text, "road N" with N its place in
// kRows, ties list rows, stored rows and report keys to the table. SetUp does all the driving, so
// both runs are repeated for each test.
KX_BUILD_STAMP();

namespace {

// No lines (the line pins link nothing): the table's records are the only ones after
// the load's own.
const char* kSite = R"(
[Site]
Title=Road site
WorldWidth=400
Background=map.bmp
Devices=S1,S2,Fence,Cam,Fixed

[Map]
Width=1000
Height=750

[S1]
Type=KXS
Name=S1
X=200
Y=200
Address=1
Range=100
Pin0=line-md
Pin1=camera > Cam:1

[S2]
Type=KXS
Name=S2
X=500
Y=200
Address=2
Range=100
Pin0=line-md

[Fence]
Type=TQM
Name=Fence
X=500
Y=600
Address=4
Range=150
Pin0=line-md
Pin1=camera > Fixed:1

[Cam]
Type=CameraPTZ
Name=Cam
X=250
Y=250
Make=pelco
Address=1
Pin0=line-pelco
Pin1=sensor

[Fixed]
Type=Camera
Name=Fixed
Pin0=video-out #0
Pin1=sensor
)";

// Sensor indices in the loaded site, following the order S1, S2, Fence in Devices. They serve as
// record indices, in GetSensor and as subscripts of sensorX and sensorY, so reordering Devices
// means changing them too.
constexpr int kS1 = 0, kS2 = 1, kFence = 2;

// One record to send, then what the console must do with it. The expectations are checked against
// the console's run only; the runner is held to what the console did.
struct ROW
{
    // Names the row in failure messages; the record itself carries Tag(row) as its text.
    const char* what;
    BYTE kind;
    BYTE sub;
    WORD index;
    EVENT_TARGET target; // the payload
    bool cameraObject;   // the record names S1's camera
    // The console's road, as the table states it.
    int stored;   // rows stored
    bool listed;
    // The exact number of capture requests in the pass, where listed only says whether the list
    // got a row.
    int captures;
    bool sounded;
};

// The payload is zeroed first, so a field not set here is zero in both runs.
EVENT_TARGET Target(BYTE head, BYTE kind, double angle, double distance)
{
    EVENT_TARGET t{};
    t.head = head;
    t.kind = kind;
    t.angle = angle;
    t.distance = distance;
    return t;
}

// Some rows come in pairs that differ in one input. The two Doppler rows differ in cameraObject
// alone: one capture when the record names the camera, none when it does not, although S1 has a
// camera linked. The two line rows differ in sub: 0 sounds the siren, 1 does not. The Fence alarm
// is the one alarm with distance 0, which the position check of the first test relies on.
const ROW kRows[] = {
    {"alarm, PTZ camera", EVENT_SENSOR_ALARM, 0, kS1, Target(0, 0, 45, 30), false, 1, true, 1, true},
    {"alarm, slave head", EVENT_SENSOR_ALARM, 0, kS1, Target(1, 0, -30, 60), false, 1, true, 1, true},
    {"alarm, no camera", EVENT_SENSOR_ALARM, 0, kS2, Target(0, 0, 90, 20), false, 1, true, 0, true},
    {"TQM alarm, fixed camera", EVENT_SENSOR_ALARM, 0, kFence, Target(0, 0, 0, 0), false, 1, true, 1, true},
    {"Doppler alarm", EVENT_SENSOR_ALARM, 0, kS1, Target(111, 111, 10, 5), true, 1, true, 1, true},
    {"Doppler alarm, no camera named", EVENT_SENSOR_ALARM, 0, kS1, Target(111, 111, 10, 5), false, 1, true, 0, true},
    {"notice", EVENT_SENSOR_NOTICE, 0, kS1, {}, false, 0, false, 0, false},
    {"connected", EVENT_SENSOR_CONNECTED, 0, kS2, {}, false, 0, false, 0, false},
    {"post-alarm", EVENT_SENSOR_POSTALARM, 0, kS2, {}, false, 0, false, 0, false},
    {"demo target", EVENT_DEMO_TARGET, 0, kS1, {}, false, 0, false, 0, false},
    {"normal", EVENT_SENSOR_SECURE, 0, kS2, {}, false, 1, false, 0, false},
    {"timeout", EVENT_SENSOR_TIMEOUT, 0, kFence, {}, false, 1, true, 0, true},
    {"line lost", EVENT_SOCKET_COMMUNICATION, 0, 0, {}, false, 1, true, 0, true},
    {"line back", EVENT_SOCKET_COMMUNICATION, 1, 0, {}, false, 1, true, 0, false},
    {"manual capture", EVENT_MANUAL_CAPTURE, 0, 0, {}, true, 1, false, 1, false},
    {"reset by CCC", EVENT_RESET_BY_CCC, 0, kS2, {}, false, 1, true, 0, false},
    {"error", EVENT_ERRORS, 1, 0, {}, false, 1, true, 0, true},
    {"error, not shown", EVENT_ERRORS, 0, 0, {}, false, 0, false, 0, false},
    {"logon", EVENT_LOGON, 0, 0, {}, false, 1, true, 0, false},
    {"power failure", EVENT_KXS_POWER, 0, kS1, {}, false, 1, true, 0, true},
    {"automatic reset", EVENT_KXS_AUTO_RESET, 0, kS1, {}, false, 1, true, 0, false},
};

std::string Tag(size_t row)
{
    return "road " + std::to_string(row);
}

// The row a text names, or -1 for the load's own records.
int RowOf(std::string_view text)
{
    // Whole texts are compared, so "road 1" is not taken for "road 10".
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (text == Tag(i))
            return static_cast<int>(i);
    return -1;
}

// Built anew for each run, because the camera pointer must come from the site that will handle the
// record.
EVENT MakeRecord(size_t row, CSensorArray& array)
{
    const ROW& r = kRows[row];
    EVENT ev;
    ClearEvent(ev);
    ev.kind = r.kind;
    ev.subState = r.sub;
    ev.index = r.index;
    // The two runs get different times, which is why STORED holds no time to compare.
    GetLocalFileTime(ev.time);
    SetEventText(ev, Tag(row));
    // Set for every row; rows with {} in the table send a zeroed payload.
    SetEventPayload(ev, r.target);
    if (r.cameraObject)
        ev.object = array.GetSensor(kS1)->GetCamera();
    return ev;
}

// The compared parts of a capture request, copied out so that they outlive the call and the site.
// The camera is kept by name because each run has camera objects of its own.
struct CAPTURE
{
    int sensor;
    std::string camera;
    BOOL manual;
    // The report row the picture belongs to. Each store gives its own keys, so a key is looked up
    // in its own run's key map and not compared with the other run's.
    int64_t key;
    double pan, tilt, zoom;
};

// What one pass gave: the rows listed, the captures asked for, the siren and the relay.
struct PASS
{
    std::vector<std::string> listed;
    std::vector<CAPTURE> captures;
    bool sounded = false;
    // Has no column in the table; the two runs are only compared with each other.
    bool external = false;
};

CAPTURE Captured(const CAPTURE_REQUEST& r)
{
    const auto* camera = static_cast<const CVideoCamera*>(r.camera);
    // A request without a camera gets an empty name.
    return {r.sensorIndex, camera ? camera->GetName() : "", r.manual, r.reportKey, r.pan, r.tilt, r.zoom};
}

// The console's video: only the capture requests are kept.
class RecordingVideo : public IConsoleVideo
{
public:
    // Not owned; RunConsole points it at its local vector before the dialog can ask for a capture.
    std::vector<CAPTURE>* captures = nullptr;
    void SetImageStore(std::function<int(CKxImageJPEG&, int64_t)>) override {}
    QWidget* CreateNavigatePanel(QWidget*) override { return nullptr; }
    void UpdateNavigate(BOOL) override {}
    int Create(QWidget*, CSettings*) override { return 1; }
    int GetVideoWndCount() const override { return 0; }
    CDDVideoWnd* GetVideoWnd(int) const override { return nullptr; }
    void SetWindows(CVideoFrameWnd*, CVideoListWnd*) override {}
    void Initialize() override {}
    void SetControlledVideo(CVideoCaptureWnd*) override {}
    void UpdateFonts() override {}
    void Capture(const CAPTURE_REQUEST& r) override { captures->push_back(Captured(r)); }
    void CheckState() override {}
    void EditSettings(QWidget*) override {}
    void Destroy() override {}
};

// The console's own site over the test's setup file; its sensors are not checked, so the
// table's records are the pass's only ones.
class RoadSite : public CConsoleSite
{
public:
    explicit RoadSite(std::string setup) : m_setup(std::move(setup)) {}
    // The path the dialog passes is ignored and the test's setup file loaded in its place; role,
    // settings and demo go through unchanged.
    int Load(const std::string&, int role, CSettings* settings, int demo) override
    {
        return CConsoleSite::Load(m_setup, role, settings, demo);
    }
    void CheckSensors(const std::function<void()>&) override {}
    void PollInputs() override {}

private:
    std::string m_setup;
};

// Accepts tones and loops without playing them, so the siren is judged by the sounder's own IsOn.
class QuietSink : public CAlarmSink
{
public:
    bool Tone(int, int, plat::Event*) override { return true; }
    void Quiet(plat::Event*) override {}
    bool StartLoop(const std::string&) override { return true; }
    void StopLoop() override {}
};

// What the runner's pump asks of its outputs.
class Tap : public IPumpOutputs
{
public:
    // Replaced before each row, so it holds the requests of one pass only.
    PASS pass;
    void ListEvent(const EVENT& ev) override { pass.listed.emplace_back(GetEventText(ev)); }
    void RepaintMaps() override {}
    // Nothing is noted here: the runner's own output does the storing, and the test reads the rows
    // back from the report folder.
    BOOL WriteEvent(EVENT&) override { return TRUE; }
    void Capture(const CAPTURE_REQUEST& r) override { pass.captures.push_back(Captured(r)); }
    void CaptureDone(void*, std::unique_ptr<CEventPicture>&) override {}
    void ShowSensor(int) override {}
    void AlarmOn() override { pass.sounded = true; }
    // Latched for the pass: a later request for off does not clear an earlier one for on.
    void SetExternal(BOOL on) override { pass.external = pass.external || on; }
};

struct STORED
{
    int row;
    BYTE kind;
    bool withSensor;
    WORD sensor;
    bool withPosition;
    float x, y;
    // A tuple of references to the members, to be used only while the STORED lives. The floats
    // take part in the exact comparison, since both runs should place a record at the same point.
    auto Key() const { return std::tie(row, kind, withSensor, sensor, withPosition, x, y); }
};

// The table's rows of a report store, by row, and the row each report key names.
void ReadStore(const std::string& folder, std::map<int, std::vector<STORED>>& rows, std::map<int64_t, int>& keys)
{
    CKxReport store;
    // A failed ASSERT returns from the function it stands in, which is why this helper returns
    // void and hands its results back through references.
    ASSERT_EQ(store.Create(folder.c_str(), 0), 1) << folder;
    std::vector<REPORT_EVENT> events;
    ASSERT_TRUE(store.ReadEvents(events));
    for (const REPORT_EVENT& e : events) {
        const int row = RowOf(e.text);
        // Records made by the load itself have other texts and are left out of the comparison.
        if (row < 0)
            continue;
        rows[row].push_back({row, e.kind, e.withSensor, e.sensor, e.withPosition, e.x, e.y});
        keys[e.key] = row;
    }
}

// Runs both programs over the same setup file in one temporary folder, with separate settings
// files and report folders so that neither sees the other's data.
class ConsoleRoad : public testing::Test
{
protected:
    plat::TempDir dir;
    std::string setup;
    // One PASS for each row of kRows, in table order.
    std::vector<PASS> console, headless;
    std::map<int, std::vector<STORED>> consoleStored, headlessStored;
    std::map<int64_t, int> consoleKeys, headlessKeys;
    // Sensor places as the console's site reports them, used to tell an alarm stored at its target
    // from one stored at its sensor.
    float sensorX[3] = {}, sensorY[3] = {};

    void SetUp() override
    {
        std::string error;
        setupwriter::SiteDescription desc;
        setup = plat::JoinPath(dir.Path(), "setup.kxs");
        ASSERT_TRUE(setupwriter::BuildSiteFromText(kSite, dir.Path(), desc, error)) << error;
        ASSERT_TRUE(setupwriter::WriteSite(desc, setup, error)) << error;
        RunConsole();
        RunHeadless();
        // Read only now: the dialog and the runner are both gone, so neither store is still in use
        // by its program.
        ReadStore(plat::JoinPath(dir.Path(), "console"), consoleStored, consoleKeys);
        ReadStore(plat::JoinPath(dir.Path(), "headless"), headlessStored, headlessKeys);
    }

    void RunConsole()
    {
        CONSOLE_PARTS parts;
        parts.args = {"ovra"};
        parts.settingsPath = plat::JoinPath(dir.Path(), "console.dat");
        parts.reportFolder = plat::JoinPath(dir.Path(), "console");
        parts.supervisorPath = plat::JoinPath(dir.Path(), "supervisors.dat");
        parts.makeSirenSink = [] { return std::make_unique<QuietSink>(); };
        // Answers at once, so no message can hold up the test waiting for a user.
        parts.messageBox = [](const std::string&, const std::string&, int) { return 1; };
        // Borrowed: the dialog gets the owning pointer from makeSite, so this is valid only while
        // dlg lives.
        RoadSite* site = nullptr;
        parts.makeSite = [&] {
            auto s = std::make_unique<RoadSite>(setup);
            site = s.get();
            return s;
        };
        // Declared before dlg and so destroyed after it, because the dialog's video writes here
        // through a plain pointer.
        std::vector<CAPTURE> captures;
        parts.makeVideo = [&](IConsoleSite*) {
            auto v = std::make_unique<RecordingVideo>();
            v->captures = &captures;
            return v;
        };
        CHalvernDlg dlg(std::move(parts));
        ASSERT_TRUE(dlg.OnInitDialog());
        ASSERT_NE(site, nullptr);
        for (int i = 0; i < 3; ++i)
            site->GetSensorPosition(i, sensorX[i], sensorY[i]);
        // The list keeps what fits its height, the newest first.
        CEventWnd& list = *dlg.GetEventWnd();
        // Room for 100 rows is ample for the 21 records of the table, so the height does not push
        // out a row before it is read.
        list.resize(list.width(), 100 * list.GetRowHeight());
        // The load's own records (the unwatched sensors' timeouts) first.
        dlg.OnTimer(CHalvernDlg::TIMER_PANES);
        for (size_t row = 0; row < std::size(kRows); ++row) {
            // Siren and relay keep their state from one pass to the next; without this reset a
            // sounding row would make the silent row after it look sounded.
            dlg.GetSounder()->AlarmOff();
            dlg.GetExternal().Set(FALSE);
            captures.clear();
            EVENT ev = MakeRecord(row, site->GetArray());
            ASSERT_EQ(dlg.GetEventQueue()->Push(&ev), 1);
            dlg.OnTimer(CHalvernDlg::TIMER_PANES);
            PASS pass;
            // Takes rows from the top while they carry this record's text. Row 6, the notice, is
            // not listed, so the top row still reads "road 5" and nothing is taken.
            for (int i = 0; i < list.GetRowCount() && GetEventText(list.GetRow(i)) == Tag(row); ++i)
                pass.listed.emplace_back(GetEventText(list.GetRow(i)));
            pass.captures = captures;
            pass.sounded = dlg.GetSounder()->IsOn() != FALSE;
            pass.external = dlg.GetExternal().GetState() != FALSE;
            console.push_back(pass);
        }
    }

    void RunHeadless()
    {
        HEADLESS_OPTIONS o;
        o.setup = setup;
        o.reportDir = plat::JoinPath(dir.Path(), "headless");
        o.settings = plat::JoinPath(dir.Path(), "headless.dat");
        o.schedule = false;
        o.phone = false;
        // The printed lines are not looked at here. The runner does not own the stream, so it is
        // closed below, after the runner's scope has ended.
        FILE* sink = std::fopen("/dev/null", "w");
        ASSERT_NE(sink, nullptr);
        {
            CHeadlessRunner runner(o, sink);
            Tap tap;
            runner.pumpTap = &tap;
            ASSERT_EQ(runner.Start(), 1);
            // Handles the load's own records first, so that they do not land in the first row's
            // pass.
            runner.Pump();
            for (size_t row = 0; row < std::size(kRows); ++row) {
                tap.pass = PASS{};
                EVENT ev = MakeRecord(row, *runner.Site());
                ASSERT_EQ(runner.Queue().Push(&ev), 1);
                // Called without check, so the sensors' checks add no records, matching the empty
                // CheckSensors of RoadSite.
                runner.Pump();
                headless.push_back(tap.pass);
            }
            // Shutdown pumps the last records, so the tap must still be alive at this point.
            runner.Shutdown();
        }
        std::fclose(sink);
    }
};

// What is stored, and where on the map: the report rows of each record alike, and as the
// console's road has them (an alarm at its target's place, no notice or connection).
TEST_F(ConsoleRoad, TheSameRowsAreStored)
{
    for (size_t row = 0; row < std::size(kRows); ++row) {
        const ROW& r = kRows[row];
        SCOPED_TRACE(r.what);
        // A row with nothing stored has no entry in the map; the subscript then gives an empty
        // vector, whose size 0 fits the table's 0.
        const std::vector<STORED>& c = consoleStored[static_cast<int>(row)];
        const std::vector<STORED>& h = headlessStored[static_cast<int>(row)];
        EXPECT_EQ(static_cast<int>(c.size()), r.stored);
        // Fatal on a mismatch, because the loop below indexes h by the size of c.
        ASSERT_EQ(h.size(), c.size());
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_EQ(h[i].Key(), c[i].Key()) << "kind " << int(c[i].kind);
            // Key covers x and y already; comparing them alone as well makes a failure print the
            // two numbers.
            EXPECT_EQ(h[i].x, c[i].x);
            EXPECT_EQ(h[i].y, c[i].y);
        }
        // An alarm's row is at its target's place (a TQM's, without one, at the sensor).
        if (r.kind == EVENT_SENSOR_ALARM && !c.empty()) {
            ASSERT_TRUE(c[0].withPosition);
            const bool atSensor = c[0].x == sensorX[r.index] && c[0].y == sensorY[r.index];
            // The distance decides: the S2 alarm, 20 away at angle 90, must lie off its sensor,
            // while the Fence alarm with distance 0 must lie exactly on it.
            EXPECT_EQ(atSensor, r.target.distance == 0);
        }
    }
}

// What is listed, captured and sounded: the runner's pump asks for what the console did.
TEST_F(ConsoleRoad, TheSameRecordsAreListedCapturedAndSounded)
{
    // A run that stopped early on a failed ASSERT leaves fewer passes, and the loop below indexes
    // both vectors by table row.
    ASSERT_EQ(console.size(), std::size(kRows));
    ASSERT_EQ(headless.size(), std::size(kRows));
    for (size_t row = 0; row < std::size(kRows); ++row) {
        const ROW& r = kRows[row];
        SCOPED_TRACE(r.what);
        const PASS& c = console[row];
        const PASS& h = headless[row];
        EXPECT_EQ(c.listed.empty(), !r.listed);
        EXPECT_EQ(h.listed, c.listed);
        EXPECT_EQ(static_cast<int>(c.captures.size()), r.captures);
        // The loop below reads h.captures at the indices of c.captures, so the sizes must agree
        // first.
        ASSERT_EQ(h.captures.size(), c.captures.size());
        for (size_t i = 0; i < c.captures.size(); ++i) {
            EXPECT_EQ(h.captures[i].sensor, c.captures[i].sensor);
            EXPECT_EQ(h.captures[i].camera, c.captures[i].camera);
            EXPECT_EQ(h.captures[i].manual, c.captures[i].manual);
            EXPECT_DOUBLE_EQ(h.captures[i].pan, c.captures[i].pan);
            EXPECT_DOUBLE_EQ(h.captures[i].tilt, c.captures[i].tilt);
            EXPECT_DOUBLE_EQ(h.captures[i].zoom, c.captures[i].zoom);
            // Each picture goes under the record's own row.
            EXPECT_EQ(consoleKeys[c.captures[i].key], static_cast<int>(row));
            // The keys themselves may differ between the stores; what must agree is the table row
            // each one leads to.
            EXPECT_EQ(headlessKeys[h.captures[i].key], static_cast<int>(row));
        }
        EXPECT_EQ(c.sounded, r.sounded);
        EXPECT_EQ(h.sounded, c.sounded);
        EXPECT_EQ(h.external, c.external);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The dialog and its list are widgets, which need a QApplication before the first of them is
    // made.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
