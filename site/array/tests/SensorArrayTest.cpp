// The sensor array: what Load builds from a setup file (the demo site and sites of our
// own written by the setup writer), the line roles, the demo target generator, the iris
// switch, the logon lists and the teardown order.
#include "site/array/SensorArray.h"

#include "core/base/KxLogCapture.h"
#include "core/files/KxBitCode.h"
#include "core/files/KxGroupFile.h"
#include "devices/Device.h"
#include "devices/SocketMD.h"
#include "devices/SocketRS232DI.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ModemLines.h"
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "site/sensors/Zone.h"
#include "tests/kit/FakeConnection.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/model/VideoMatrix.h"
#include "video/model/VideoPin.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QString>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

// Builds small sites as setup files in temporary directories, loads them into a real CSensorArray
// and checks the result through its getters, the captured log and the event queue. SiteFile turns
// ini text into the setup file, and OwnSite supplies the text that many tests share, so its device
// order fixes the sensor and line indices they use. The line and demo-target tests skip the file
// and adopt RecordingLine objects, which write calls and events down instead of acting on them.
// Log captures and queues are declared before the site, so that they outlive it and also receive
// what its destructor does.
KX_BUILD_STAMP();

namespace {

// Stands in for the user's message display: it keeps the texts, so that a test can count what a
// failing load would have shown.
struct Notes : OFNS::ISetupNotifier
{
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// A site of our own, written where the test can load it.
class SiteFile
{
public:
    // Builds the description from the text and writes it as setup.kxs in the object's own
    // directory. The && stops at the first step that fails, so error holds that step's reason.
    // EXPECT_TRUE does not end the calling test, which is why tests check ok before they load.
    explicit SiteFile(const std::string& ini)
    {
        setupwriter::SiteDescription site;
        std::string error;
        ok = setupwriter::BuildSiteFromText(ini, m_dir.Path(), site, error) &&
             setupwriter::WriteSite(site, Path(), error);
        EXPECT_TRUE(ok) << error;
    }
    std::string Path() const { return plat::JoinPath(m_dir.Path(), "setup.kxs"); }
    bool ok = false;

private:
    // Owned by the object, so the SiteFile has to live for as long as a test uses its path.
    plat::TempDir m_dir;
};

// The map section the hand-written sites share. Sensor positions are divided by its width and
// height: X=100, Y=600 becomes 0.1 and 0.8. It starts with a line break, so it can follow any line
// of ini text directly.
const char* kMapHead = R"(
[Map]
Width=1000
Height=750
Fence=100,100; 900,100; 900,650; 100,650
)";

// Two KXS sensors chained on one multi-drop line (socket -> A -> B), a TQM, a dry-contact
// sensor on the RS-232 line whose template index is beyond the templates, and pin faults.
std::string OwnSite()
{
    // The order of Devices decides the indices the tests use: lines are Bus 0 and Dry 1, sensors
    // are A 0, B 1, Gate 2 and Probe 3. Tower is a camera and takes no sensor index. Adding or
    // moving a device here shifts the numbers in the load, reset, iris, teardown and dry-contact
    // tests.
    return std::string(R"(
[Site]
Title=Own site
WorldWidth=1000
Background=map.bmp
Devices=Bus,Dry,A,B,Tower,Gate,Probe
Templates=T0
)") + kMapHead + R"(
[Bus]
Type=Socket
Name=Bus
LineKind=multidrop
Port=COM1
Baud=19200
Pin0=line-md

[Dry]
Type=Socket
Name=Dry
LineKind=rs232-dc
Port=COM2
Pin0=dc-input #0 extra=1
Pin1=dc-input #1

[A]
Type=KXS
Name=A
X=500
Y=375
Address=1
Range=100
Pin0=line-md > Bus:0
Pin1=line-md > B:0
Pin2=camera

[B]
Type=KXS
Name=B
X=100
Y=600
Address=2
Range=100
Pin0=line-md > A:1
Pin1=camera > Tower:1
Pin2=dc-sensor #3 set=1 > Dry:1

[Tower]
Type=CameraPTZ
Name=Tower
Make=pelco
Address=1
Pin0=line-pelco
Pin1=sensor

[Gate]
Type=DryContacts
Name=Gate
X=250
Y=250
Template=5
Pin0=dc-sensor #0 set=1 > Dry:0

[Probe]
Type=TQM
Name=Probe
X=900
Y=375
Address=4
Pin0=line-md > Bus:0
Pin1=dc-sensor #0 set=2 > A:2

[T0]
Title=T
Member=t.bmp
Picture=draw
Points=0.5,0.5,One
)";
}

// Matched letter for letter against the log, including the spellings "loating" and "Locical", and
// in this order.
const std::vector<std::string> kSteps = {
    "Started", "OF.Serialize passed", "m_Background.Load passed", "Template loating passed", "Device loading passed",
    "Locical connections passed", "OF.GetProtectedString passed", "Zones creating passed",
    "m_PhoneCallCenter.Create passed", "Succeeded"};

// Walks the log once with a cursor into kSteps that moves on only when the awaited step appears,
// so order counts as well as presence. If "Zones creating passed" came before
// "OF.GetProtectedString passed", it would go by while step 6 is awaited; the cursor would then
// end at 7 and the message would name the zones step.
void ExpectSteps(const CKxLogCapture& log)
{
    size_t at = 0;
    const auto lines = log.Lines();
    for (const std::string& line : lines)
        if (line.find("CSensorArray::Load") != std::string::npos && at < kSteps.size() &&
            line.find(": " + kSteps[at]) != std::string::npos)
            ++at;
    // The message indexes kSteps only when a step is missing; after a full match the cursor equals
    // the size and must not be used as an index.
    EXPECT_EQ(at, kSteps.size()) << "missing step \"" << (at < kSteps.size() ? kSteps[at] : "") << "\"";
}

TEST(SensorArrayLoad, TheDemoSiteLogsEveryStepAndHoldsItsObjects)
{
    CKxLogCapture log(8);
    // Declared before the site so that it is destroyed after it: the site holds a pointer to the
    // queue.
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(OVRA_DEMO_SETUP, 0, nullptr, 1), 1);
    ExpectSteps(log);
    EXPECT_FALSE(site.HadFileError());
    EXPECT_EQ(site.GetTitle(), "OVRA demo site");
    EXPECT_EQ(site.GetLineCount(), 3);
    EXPECT_EQ(site.GetSensorCount(), 5);
    EXPECT_EQ(site.GetCameraCount(), 2);
    EXPECT_EQ(site.GetCaptureCount(), 1);
    ASSERT_EQ(site.GetZoneCount(), 1);
    EXPECT_EQ(site.GetZone(0)->GetName(), "ZONE");
    EXPECT_EQ(site.GetZone(0)->GetMemberCount(), 5);
    // A sensor's own index has to equal its place in the array, because event records name a
    // sensor by that number.
    for (int i = 0; i < site.GetSensorCount(); ++i)
        EXPECT_EQ(site.GetSensor(i)->GetSensorIndex(), i);
    // Every line posted its creation record.
    int created = 0;
    // The lines are not activated here, so the records counted come from the load itself. Each
    // comparison adds 0 or 1, and other kinds of event are drained without being counted.
    EVENT ev;
    while (queue.Pop(&ev))
        created += ev.kind == EVENT_SOCKET_COMMUNICATION;
    EXPECT_EQ(created, 3);
}

// A large honest site loads whole: a thousand KXS sensors on ten multi-drop lines.
TEST(SensorArrayLoad, AThousandKxsSensorsLoadWhole)
{
    // Every sensor's device holds a few descriptors.
    rlimit files{};
    // Raises the soft limit on open files to the hard one, which a process may do without
    // privileges. The change holds for the whole test process and is not undone afterwards.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    setupwriter::GENERATED_SITE g;
    g.sensors = 1000;
    g.lines = 10;
    g.kinds = {setupwriter::SensorKind::KXS};
    std::string ini;
    std::string error;
    ASSERT_TRUE(setupwriter::GenerateSiteText(g, ini, error)) << error;
    SiteFile file(ini);
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(8);
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    EXPECT_FALSE(site.HadFileError());
    EXPECT_FALSE(log.Has("ERROR", ""));
    EXPECT_TRUE(log.Has("CSensorArray::Load", "Succeeded"));
    ASSERT_EQ(site.GetSensorCount(), 1000);
    EXPECT_EQ(site.GetLineCount(), 10);
    // The first, a middle and the last sensor stand for the thousand. Generated names count from
    // 1, so index 499 is "KXS 500".
    for (int i : {0, 499, 999}) {
        SCOPED_TRACE(i);
        ASSERT_NE(site.GetSensor(i), nullptr);
        EXPECT_EQ(site.GetSensor(i)->GetKind(), CVisual::KIND_KXS);
        EXPECT_EQ(site.GetSensor(i)->GetName(), "KXS " + std::to_string(i + 1));
    }
}

// A built site has drawn no sensor's picture, and a reset of every sensor draws none;
// the first one read is the one the load used to draw at once.
TEST(SensorArrayLoad, SensorPicturesAreDrawnWhenFirstShown)
{
    // Two kinds are generated because each sensor class holds its own view, and the lambda below
    // has to know both.
    setupwriter::GENERATED_SITE g;
    g.sensors = 6;
    g.lines = 2;
    g.kinds = {setupwriter::SensorKind::KXS, setupwriter::SensorKind::TQM};
    std::string ini;
    std::string error;
    ASSERT_TRUE(setupwriter::GenerateSiteText(g, ini, error)) << error;
    SiteFile file(ini);
    ASSERT_TRUE(file.ok);
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    ASSERT_EQ(site.GetSensorCount(), 6);
    // Tells whether a sensor's picture exists without causing it to be drawn. The test relies on
    // this: asking through GetView().IsValid() must leave the view as it is, or the first loop
    // would spoil the later ones. A sensor of neither class is reported as a failure and counts as
    // not drawn.
    auto drawn = [&](int i) {
        if (auto* k = dynamic_cast<CSensorKXS*>(site.GetSensor(i)))
            return k->GetView().IsValid();
        auto* t = dynamic_cast<CSensorTQM*>(site.GetSensor(i));
        EXPECT_NE(t, nullptr) << "sensor " << i;
        return t ? t->GetView().IsValid() : FALSE;
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(drawn(i)) << "sensor " << i << " after the load";
    // A reset changes what a sensor would show, so it is a likely place for a picture to be drawn
    // too early.
    site.Reset(nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(drawn(i)) << "sensor " << i << " after a reset";
    int tqmAt = 0;
    // Finds the first TQM sensor. The bound keeps the search inside the array, and the assertion
    // after it makes the static_cast valid, since the loop stopped on a successful dynamic_cast.
    while (tqmAt < 6 && !dynamic_cast<CSensorTQM*>(site.GetSensor(tqmAt)))
        ++tqmAt;
    ASSERT_LT(tqmAt, 6);
    auto* tqm = static_cast<CSensorTQM*>(site.GetSensor(tqmAt));
    CSurfaceTQM atOnce; // as the load drew it: made, turned, then cleared by the first reset
    atOnce.Render(CSurfaceTQM::kSize, CSurfaceTQM::kSize);
    atOnce.SetRange(tqm->GetRange());
    atOnce.SetAngle(tqm->GetDirection());
    atOnce.Render(CSurfaceTQM::kSize, CSurfaceTQM::kSize);
    // Reading the bitmap is what draws the sensor's picture for the first time. It must equal the
    // surface prepared above with the same range and direction, so drawing late may not change the
    // result.
    EXPECT_EQ(tqm->GetView().GetBitmap(), atOnce.GetBitmap());
    // Showing one sensor must not draw the others: only index tqmAt has a valid view now.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(drawn(i), i == tqmAt ? TRUE : FALSE) << "sensor " << i << " after one was shown";
}

TEST(SensorArrayLoad, EveryLineShowsTheRateItIsConfiguredFor)
{
    // The multi-drop rate comes from the file; every other kind runs at its own. No
    // port here opens: the rate is the line's all the same.
    const struct
    {
        const char* kind;
        // Empty means that the Baud key is left out of the section, so the line has to fall back
        // on the rate of its kind.
        const char* baud;
        // The two multidrop rows differ only in Baud, and so prove that the rate is read from the
        // file and is not a constant of the kind.
        int speed;
    } lines[] = {{"multidrop", "4800", 4800},   {"multidrop", "19200", 19200}, {"single-kxs", "", 19200},
                 {"selvik-vm", "", 9600},        {"rs232-dc", "", 9600},         {"ccc", "", 1200},
                 {"selvik-ptz", "", 4800},       {"mic1300", "", 9600},          {"tks576", "", 9600},
                 {"philips-g3", "", 9600},       {"vicon", "", 19200},           {"american-dynamics", "", 4800},
                 {"pelco", "", 2400}};
    std::string devices, sections;
    // Makes one section for each row and joins the names with commas. Row 1 gives the name L1, the
    // port COM202 and the line Baud=19200; row 2 gives COM203 and no Baud line.
    for (size_t i = 0; i < std::size(lines); ++i) {
        const std::string name = "L" + std::to_string(i);
        devices += (i ? "," : "") + name;
        sections += "[" + name + "]\nType=Socket\nName=" + name + "\nLineKind=" + lines[i].kind +
                    "\nPort=COM" + std::to_string(201 + i) + (*lines[i].baud ? "\nBaud=" : "") + lines[i].baud +
                    "\n\n";
    }
    SiteFile file("[Site]\nTitle=Rates\nWorldWidth=1000\nBackground=map.bmp\nDevices=" + devices + "\n" +
                  kMapHead + sections);
    ASSERT_TRUE(file.ok);
    CKxLogCapture::Silence();
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 0), 1);
    // Asserted first because the loop below takes the line at index i for row i of the table; with
    // a line missing the rates would be compared with the wrong rows.
    ASSERT_EQ(site.GetLineCount(), static_cast<int>(std::size(lines)));
    for (size_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(site.GetLine(static_cast<int>(i))->GetSpeed(), lines[i].speed) << lines[i].kind;
}

TEST(SensorArrayLoad, OwnSitePlacesChainsAndLinks)
{
    SiteFile file(OwnSite());
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(8);
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    ExpectSteps(log);

    // Placement: (500, 375) on the 1000 x 750 map is the centre of the unit square.
    CSensor* a = site.GetSensor(0);
    // Asserted rather than expected, since the checks that follow dereference the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), "A");
    EXPECT_DOUBLE_EQ(a->GetX(), 0.5);
    EXPECT_DOUBLE_EQ(a->GetY(), 0.5);
    EXPECT_EQ(a->GetConfigType(), OFNS::OF_TYPE_KXS);
    EXPECT_EQ(a->GetZoneIndex(), 0);

    // Names: the port followed by the kind's suffix.
    ASSERT_EQ(site.GetLineCount(), 2);
    EXPECT_EQ(site.GetLine(0)->GetName(), "COM1(MultiDrop)");
    EXPECT_EQ(site.GetLine(1)->GetName(), "COM2(RS232 D/C)");
    EXPECT_EQ(site.GetLine(1)->GetType(), SOCKET_TYPE_RS232_DI);

    // socket -> A -> B, and the TQM on the socket's own pin: each attached once.
    auto* bus = dynamic_cast<CSocketMD*>(site.GetLine(0));
    ASSERT_NE(bus, nullptr);
    // The three are A, B and Probe. A's pin 1 names B and B's pin 0 names A, so the same
    // connection is written twice in the file; attaching a device once per link would give a
    // higher count.
    EXPECT_EQ(bus->GetDeviceCount(), 3);
    for (int i : {0, 1})
        EXPECT_EQ(site.GetSiteObject(OFNS::OF_TYPE_KXS, i)->device->GetSocket(), bus);
    EXPECT_EQ(site.GetSiteObject(OFNS::OF_TYPE_TQM, 0)->device->GetSocket(), bus);

    // A camera pin without a link leaves A without camera; B's is the Pelco camera,
    // which records B as its linked sensor.
    EXPECT_EQ(a->GetCamera(), nullptr);
    CSensor* b = site.GetSensor(1);
    auto* tower = dynamic_cast<CVideoCameraPTZ*>(b->GetCamera());
    ASSERT_NE(tower, nullptr);
    // The camera stores the sensor as an IVideoSensor pointer. The dynamic_cast moves from CSensor
    // to that interface of the same object, so that the two addresses can be compared.
    EXPECT_EQ(tower->GetLinkedSensor(), dynamic_cast<IVideoSensor*>(b));

    // Template index 5 with one template: no picture and no contact points; its own
    // contact is linked to the dry-contact line's input 0.
    auto* gate = dynamic_cast<CSensorDC*>(site.GetSensor(2));
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->GetTemplatePicture(), nullptr);
    EXPECT_EQ(gate->GetPointCount(), 0);
    EXPECT_EQ(gate->GetContacts().GetCount(), 1);
    EXPECT_EQ(site.GetTemplateCount(), 1);

    // B asks for its own contacts (set 1) but is no dry-contact sensor; the TQM's
    // general input links to a KXS sensor, which is no input device.
    EXPECT_EQ(log.Count("CSensorArray::Load", "DirectInputSet equal NULL"), 1);
    EXPECT_EQ(log.Count("CSensorArray::Load", "DeviceDI equal NULL"), 1);
    // Sensor 3 is Probe. Its failed link leaves no half-made entry in the input list.
    EXPECT_EQ(site.GetSensor(3)->GetInputs().GetCount(), 0);

    // One zone over every sensor, at their mean position.
    ASSERT_EQ(site.GetZoneCount(), 1);
    EXPECT_EQ(site.GetZone(0)->GetMemberCount(), 4);
    // The x values are those of A, B, Gate and Probe: 0.5 + 0.1 + 0.25 + 0.9 = 1.75, and a quarter
    // of that is 0.4375.
    EXPECT_NEAR(site.GetZone(0)->GetX(), (0.5 + 0.1 + 0.25 + 0.9) / 4, 1e-9);
}

TEST(SensorArrayLoad, RabbitSwitchesBoardInputsAndRelays)
{
    // Covers the links that OwnSite lacks: video inputs with numbers on both switches, one input
    // number without a link, a camera moved by the controller, and a board with an input and a
    // relay.
    SiteFile file(std::string(R"(
[Site]
Title=Boards
WorldWidth=1000
Background=map.bmp
Devices=Rabbit,Cam0,Cam2,Board,Post
)") + kMapHead + R"(
[Rabbit]
Type=Rabbit
Name=Rabbit
Pin0=video-in #0 > Cam0:0
Pin1=video-in #2 > Cam2:0
Pin2=video-in #9
Pin3=rabbit-camera > Cam2:1

[Cam0]
Type=Camera
Name=Fixed
Pin0=video-out #0

[Cam2]
Type=RabbitCamera
Name=Dome
Pin0=video-out #0
Pin1=rabbit

[Board]
Type=PCI1762
Name=Board
Pin0=dc-input #5 extra=1
Pin1=event #7

[Post]
Type=DryContacts
Name=Post
X=10
Y=10
Pin0=dc-sensor #1 set=2 > Board:0
Pin1=event #4 > Board:1
)");
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(8);
    // No event queue is set here, so the load also has to get through without one.
    CSensorArray site;
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    ExpectSteps(log);
    const SITE_OBJECT* rabbit = site.GetSiteObject(OFNS::OF_TYPE_RABBIT, 0);
    ASSERT_NE(rabbit, nullptr);
    ASSERT_NE(rabbit->matrix[0], nullptr);
    ASSERT_NE(rabbit->matrix[1], nullptr);
    // The controller owns both switches, and they are counted as two matrices although they come
    // from a single device in the file.
    EXPECT_EQ(site.GetMatrixCount(), 2);
    // Number 0 is the second switch's input 0; number 2 the first switch's input 0.
    CVideoCamera* fixed = site.GetSiteObject(OFNS::OF_TYPE_CAMERA, 0)->camera;
    CVideoCamera* dome = site.GetSiteObject(OFNS::OF_TYPE_RABBIT_CAMERA, 0)->camera;
    EXPECT_EQ(rabbit->matrix[1]->GetInput(0)->GetPeer(), fixed->GetOutputPin());
    EXPECT_EQ(rabbit->matrix[0]->GetInput(0)->GetPeer(), dome->GetOutputPin());
    // The dome moves through the controller's PTZ facet.
    EXPECT_EQ(static_cast<CVideoCameraPTZ*>(dome)->GetDevice(), dynamic_cast<CDevicePTZ*>(rabbit->device));
    // The dry contact's general input and its relay on the board (demo: the simulated card).
    CSensor* post = site.GetSensor(0);
    ASSERT_NE(post, nullptr);
    ASSERT_EQ(post->GetInputs().GetCount(), 1);
    // The number of the sensor's own pin: Pin0 of Post is "dc-sensor #1".
    EXPECT_EQ(post->GetInputs().GetAt(0)->GetCommand(), 1);
    ASSERT_EQ(post->GetOutputs().GetCount(), 1);
    // The relay number comes from the far end of the link, the board's "event #7", while the event
    // key below comes from the sensor's end, "event #4". Swapping the two ends would give 4 and 7
    // instead.
    EXPECT_EQ(post->GetOutputs().GetAt(0)->GetPin(), 7);
    EXPECT_EQ(post->GetOutputs().GetAt(0)->GetEventKey(), 4);
}

TEST(SensorArrayLoad, AMissingFileIsReportedAndLeavesAnEmptySite)
{
    // No name at all and a name that leads nowhere must end the same way.
    for (const std::string& name : {std::string(), std::string("/no/such/setup.kxs")}) {
        SCOPED_TRACE(name);
        CKxLogCapture log(8);
        Notes notes;
        CSensorArray site;
        site.SetNotifier(&notes);
        // A missing file still returns 1 and the site stays usable but empty; HadFileError is what
        // tells the two apart. A file that exists but is refused returns 0 instead, as a later
        // test shows.
        EXPECT_EQ(site.Load(name, 0, nullptr, 0), 1);
        EXPECT_TRUE(site.HadFileError());
        // The user is told once, not once for each step that found nothing to read.
        EXPECT_EQ(notes.shown.size(), 1u);
        EXPECT_TRUE(log.Has("ERROR", "not loaded"));
        EXPECT_FALSE(log.Has("CSensorArray::Load", "Succeeded"));
        EXPECT_EQ(site.GetSensorCount(), 0);
        EXPECT_EQ(site.GetLineCount(), 0);
    }
}

// Without its group file the site still runs, and the log names the file and why the
// map and the template pictures are missing.
TEST(SensorArrayLoad, AMissingGroupFileIsLoggedWithItsNameAndWhy)
{
    SiteFile file(OwnSite());
    ASSERT_TRUE(file.ok);
    const std::string grp = file.Path() + ".grp";
    // The writer places the group file beside the setup file under the same name plus ".grp". Its
    // removal is asserted, for otherwise the test could pass without having taken anything away.
    ASSERT_EQ(std::remove(grp.c_str()), 0);
    CKxLogCapture log(8);
    CSensorArray site;
    EXPECT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    EXPECT_FALSE(site.HadFileError());
    // The end is the system's own text for a file that does not exist, so the log gives the cause
    // and not only the failure.
    const std::string why = "\"" + grp + "\": No such file or directory";
    EXPECT_TRUE(log.Has("CSensorArray::Load", "Map background \"map.bmp\" cannot be loaded from " + why));
    EXPECT_TRUE(log.Has("CSensorArray::Load", "Template picture \"t.bmp\" cannot be loaded from " + why));
    EXPECT_TRUE(log.Has("CSensorArray::Load", "Succeeded"));
    EXPECT_EQ(site.GetSensorCount(), 4);
}

// A group file or a background picture that is no regular file: the background's own
// line and the load's line both end in the real reason, the one the line before gives.
TEST(SensorArrayLoad, ABackgroundThatCannotBeReadIsLoggedWithTheRealReason)
{
    // Outside the SiteFile directories, and shared by all the cases, so each case has to leave the
    // path free for the next.
    plat::TempDir pictures;
    const std::string plain = plat::JoinPath(pictures.Path(), "plain.bmp");
    const struct
    {
        const char* what;
        // Chooses where the fault is put: in place of the group file itself, or at the path of a
        // picture that has first been taken out of the group.
        bool inGroup; // the background is the member "map.bmp"; else the plain file above
        const char* make; // what stands in the place: "fifo", "folder" or nothing
        const char* why;
    } cases[] = {
        {"group file a FIFO", true, "fifo", "not a regular file"},
        {"group file a folder", true, "folder", "a folder, not a file"},
        {"group file missing", true, "", "No such file or directory"},
        {"background a FIFO", false, "fifo", "not a regular file"},
        {"background a folder", false, "folder", "a folder, not a file"},
        {"background missing", false, "", "no such member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ini = OwnSite();
        const std::string name = c.inGroup ? "map.bmp" : plain;
        // 18 is the length of "Background=map.bmp": 11 characters up to and including the equals
        // sign, and 7 for the file name.
        if (!c.inGroup)
            ini.replace(ini.find("Background=map.bmp"), 18, "Background=" + plain);
        SiteFile file(ini);
        ASSERT_TRUE(file.ok);
        const std::string grp = file.Path() + ".grp";
        // The place has to be empty first, because mkfifo and mkdir fail on a name that exists.
        if (c.inGroup) {
            ASSERT_EQ(std::remove(grp.c_str()), 0);
        } else {
            CKxGroupFile group; // the writer put the picture in; the site must find none there
            group.SetFileName(grp.c_str(), FALSE);
            ASSERT_EQ(group.Remove(plain.c_str()), TRUE);
        }
        const std::string place = c.inGroup ? grp : plain;
        const std::string make = c.make;
        // Opening a FIFO for reading normally waits until something opens it for writing, so a
        // load that did not look at the file type first would hang here rather than fail.
        if (make == "fifo") {
            ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        } else if (make == "folder") {
            ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
        }
        CKxLogCapture log(0);
        CSensorArray site;
        EXPECT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
        // The count must be exactly 1, and the text runs up to the line's end, so neither a
        // repeated line nor words added after the reason would pass.
        EXPECT_EQ(log.Count("CKxUIMapBackground::Load", "Cannot load the map picture \"" + name + "\" of " + grp +
                                                            ": " + c.why + "\r\n"),
                  1);
        EXPECT_EQ(log.Count("CSensorArray::Load", "Map background \"" + name + "\" cannot be loaded from \"" + grp +
                                                      "\": " + c.why + "\r\n"),
                  1);
        // A missing background costs only the picture: the four sensors of OwnSite are there all
        // the same.
        EXPECT_EQ(site.GetSensorCount(), 4);
        ::rmdir(place.c_str());
        // The two calls together clear whatever was made. A folder goes with rmdir; a FIFO makes
        // rmdir fail and is deleted here; where nothing was made both fail without effect.
        std::remove(place.c_str());
    }
}

// A file the reader refuses fails the load: no line, sensor or zone of it runs.
TEST(SensorArrayLoad, ARefusedFileFailsTheLoadAndBuildsNothing)
{
    setupwriter::SiteDescription own;
    std::string error;
    ASSERT_TRUE(setupwriter::BuildSiteFromText(OwnSite(), "", own, error)) << error;
    // The plain bytes of a good setup file, from which the refused ones are made by a single
    // change each.
    const std::vector<uint8_t> whole = setupwriter::StoreSetup(*own.factory);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes; // before the nine-bit packing
        const char* logged;
    };
    std::vector<uint8_t> otherVersion = whole;
    // The digit is the 21st character of the version text, so index 21 means that one byte stands
    // in front of the text.
    otherVersion[21] = '4'; // "SetupKXS Version 2.04"
    const Case cases[] = {
        {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), "is damaged"},
        {"empty", {}, "is damaged"},
        {"another version", otherVersion, "has another version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::TempDir dir;
        const std::string path = plat::JoinPath(dir.Path(), "setup.kxs");
        {
            // The inner scope ends the writer's life before the load opens the same path, and the
            // checked Close shows that all the bytes went out.
            CKxBitCodeFile out(9);
            ASSERT_EQ(out.Open(path.c_str(), CKxFile::modeCreate | CKxFile::modeWrite), TRUE);
            ASSERT_EQ(out.Write(c.bytes.data(), static_cast<UINT>(c.bytes.size())), TRUE);
            ASSERT_EQ(out.Close(), TRUE);
        }
        CKxLogCapture log(8);
        Notes notes;
        CSensorArray site;
        site.SetNotifier(&notes);
        // Here the result is 0, unlike the 1 for a file that is missing: what was read cannot be
        // trusted, so the load stops instead of carrying on with an empty site.
        EXPECT_EQ(site.Load(path, 0, nullptr, 1), 0);
        EXPECT_TRUE(site.HadFileError());
        EXPECT_FALSE(notes.shown.empty());
        EXPECT_TRUE(log.Has("ERROR", c.logged));
        EXPECT_TRUE(log.Has("ERROR", "refused"));
        // The load must stop before this step is logged, which is how the test sees that nothing
        // was built from a part of the file.
        EXPECT_FALSE(log.Has("CSensorArray::Load", "OF.Serialize passed"));
        EXPECT_FALSE(log.Has("CSensorArray::Load", "Succeeded"));
        EXPECT_EQ(site.GetSensorCount(), 0);
        EXPECT_EQ(site.GetLineCount(), 0);
        EXPECT_EQ(site.GetZoneCount(), 0);
    }
}

// A damaged file's sensor name holding a byte that is not UTF-8 reaches the log as
// "\xFB", so the log stays valid UTF-8 text that grep reads as text.
TEST(SensorArrayLoad, ANameThatIsNotUtf8IsLoggedEscaped)
{
    // The name ends in the single byte FB, which can occur nowhere in valid UTF-8. The line kind
    // is out of range on purpose: it makes the load write a message that contains the name.
    SiteFile file(std::string("[Site]\nTitle=Damaged\nWorldWidth=1000\nDevices=A\n") + kMapHead +
                  "[A]\nType=KXS\nName=11q\xFB\nX=500\nY=375\nLineKind=1500596576\n");
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(8);
    CSensorArray site;
    EXPECT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    // In the log the byte has become four plain characters, a backslash, x, F and B. The unknown
    // kind is reported and the load still returns 1.
    EXPECT_TRUE(log.Has("CSensorArray::Load", "KXS sensor \"11q\\xFB\": unknown line kind 1500596576\r\n"));
    // A conversion to QString and back changes any line that is not valid UTF-8, because Qt puts
    // the replacement character U+FFFD in place of a bad byte; a raw FB would come back as the
    // three bytes EF BF BD and the comparison would fail.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toUtf8().toStdString(), line);
}

TEST(SensorArrayRun, ResetRepairAndTheReportMap)
{
    SiteFile file(OwnSite());
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(0);
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    auto* a = dynamic_cast<CSensorKXS*>(site.GetSensor(0));
    ASSERT_NE(a, nullptr);
    // Checked before the repair, so that the pending flag afterwards can only come from Repair.
    EXPECT_FALSE(a->IsResetPending());
    EXPECT_EQ(site.Repair(), 1);
    EXPECT_TRUE(a->IsResetPending()); // a restart went to the device
    EXPECT_TRUE(dynamic_cast<CSensorKXS*>(site.GetSensor(1))->IsResetPending());

    // Two states set by hand to see what the reset does with each: an alarm is dropped to unknown
    // until the sensor is heard again, while a disabled sensor stays disabled.
    site.GetSensor(2)->SetState(CVisual::STATE_SEND_ALARM);
    site.GetSensor(3)->Enable(FALSE);
    site.Reset(nullptr); // every zone's sensors and every PTZ camera
    EXPECT_EQ(site.GetSensor(2)->GetState(), CVisual::STATE_UNKNOWN);
    EXPECT_EQ(site.GetSensor(3)->GetState(), CVisual::STATE_DISABLED);

    // The map picture of the report: background and every sensor's area.
    QImage picture(400, 300, QImage::Format_RGB32);
    // Filled with black so that a pixel of another colour proves something was drawn there. The
    // painter lives in the inner scope and has therefore finished with the image before its pixels
    // are read.
    picture.fill(Qt::black);
    {
        QPainter dc(&picture);
        const RECT r{0, 0, 400, 300};
        EXPECT_EQ(site.DrawBackground(&dc, &r), 1);
    }
    EXPECT_NE(picture.pixel(5, 5), qRgb(0, 0, 0));
    // With nothing to draw on, the call has to return 0 and not use the null pointers.
    EXPECT_EQ(site.DrawBackground(nullptr, nullptr), 0);

    // Cleared first, so the flag seen below is set by the redraw of one sensor and is not left
    // over from the load.
    site.SetModified(FALSE);
    site.GetSensor(0)->RedrawSensor();
    EXPECT_TRUE(site.IsModified());
}

// ---------------------------------------------------------------- lines

class RecordingLine : public CSocket
{
public:
    // Overrides the calls by which the site drives a line, so no thread or port is involved. The
    // journal is shared by reference between several lines, which makes the order of calls across
    // lines visible.
    RecordingLine(int type, std::vector<std::string>& journal) : CSocket(type), m_journal(journal) {}
    int Run() override
    {
        m_journal.push_back("run " + std::to_string(GetType()));
        return 1;
    }
    int Stop() override
    {
        m_journal.push_back("stop " + std::to_string(GetType()));
        return 1;
    }
    int Post(const EVENT* ev) override
    {
        // Copies the record, since the caller's event need not outlive the call.
        posted.push_back(*ev);
        return 1;
    }
    std::vector<EVENT> posted;

private:
    std::vector<std::string>& m_journal;
};

TEST(SensorArrayLines, StartUpRunsTheListedTypesAndShutdownStopsEveryLine)
{
    CSensorArray site;
    std::vector<std::string> journal;
    // Ten types, of which start-up must pick five; the lines are adopted in rising order so that
    // the journal can be compared as a list.
    for (int type : {0, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        site.AdoptLine(std::make_unique<RecordingLine>(type, journal));
    site.ActivateLines(CSensorArray::ROLE_STARTUP);
    // Types 0, 9, 12, 13 and 14 are left alone at start-up, and the others run in the order they
    // were adopted.
    EXPECT_EQ(journal, (std::vector<std::string>{"run 7", "run 8", "run 10", "run 11", "run 15"}));
    journal.clear();
    site.ActivateLines(CSensorArray::ROLE_SHUTDOWN);
    // Shutdown does not ask whether a line was run: the five that start-up skipped are stopped
    // too, beginning with type 0.
    EXPECT_EQ(journal.size(), 10u);
    EXPECT_EQ(journal.front(), "stop 0");
}

// Adds nothing to CDevice. The demo tests only need objects with an address of their own that can
// be attached to a line.
class MdDevice : public CDevice
{
};

// A site without a setup file: two recording lines and three devices, enough for the demo
// generator to choose a device by clip number.
struct DemoSite
{
    CSensorArray site;
    std::vector<std::string> journal;
    RecordingLine* md;
    RecordingLine* other;
    CDevice* first;
    CDevice* second;
    DemoSite()
    {
        md = static_cast<RecordingLine*>(site.AdoptLine(std::make_unique<RecordingLine>(SOCKET_TYPE_MD, journal)));
        other = static_cast<RecordingLine*>(site.AdoptLine(std::make_unique<RecordingLine>(SOCKET_TYPE_KXS, journal)));
        // A device on another line comes first in the list: it is no clip's device.
        site.AdoptDevice(std::make_unique<MdDevice>())->SetSocket(other);
        // These are the devices at index 1 and 2 of the site but the first and second on the
        // multi-drop line, which is the count that clips 0 and 1 go by.
        first = site.AdoptDevice(std::make_unique<MdDevice>());
        second = site.AdoptDevice(std::make_unique<MdDevice>());
        first->SetSocket(md);
        second->SetSocket(md);
    }
    // The body runs before the members are destroyed, so the devices let go of their lines while
    // both still exist.
    ~DemoSite()
    {
        for (int i = 0; i < site.GetDeviceCount(); ++i)
            site.GetDevice(i)->SetSocket(nullptr);
    }
};

TEST(SensorArrayDemo, ClipZeroFrom40To45PostsOneRecordEachFor42To45)
{
    DemoSite d;
    // The 21 calls cover seconds 40 to 45, with four frames in each second but the last.
    for (int i = 0; i <= 20; ++i) // 40 s to 45 s, a frame every 250 ms
        d.site.OnDemoVideoTime(0, 40.0 + i * 0.25);
    // One record for each of the seconds 42, 43, 44 and 45. The frames at 42.25, 42.5 and 42.75
    // fall in a second already handled and add none; seconds 40 and 41 give no target.
    ASSERT_EQ(d.md->posted.size(), 4u);
    EXPECT_TRUE(d.other->posted.empty());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.md->posted[i].kind, EVENT_DEMO_TARGET);
        EXPECT_EQ(d.md->posted[i].object, d.first);
    }
    const auto at42 = GetEventPayload<EVENT_DEMO>(d.md->posted[0]);
    EXPECT_EQ(at42.angle, 152);
    // Distances are hundredths of the plan's units: 0.3729 is a length of 37.29, and at 152
    // degrees that puts the target at an x of about -33.
    EXPECT_NEAR(at42.distance, 0.3729, 1e-4);
    EXPECT_EQ(d.site.GetDemoLastSecond(0), 45);

    // Replaying from 0 s starts over.
    d.site.OnDemoVideoTime(0, 0.0);
    EXPECT_EQ(d.site.GetDemoLastSecond(0), 0);
    // The jump from 0 to 75 adds a single record, for the second reached: those skipped are not
    // made up for.
    d.site.OnDemoVideoTime(0, 75.0);
    ASSERT_EQ(d.md->posted.size(), 5u);
    const auto at75 = GetEventPayload<EVENT_DEMO>(d.md->posted[4]);
    // The length of (0, -20) is 20, which gives 0.2. The angle of 90 shows that a negative y
    // counts as a positive angle.
    EXPECT_NEAR(at75.distance, 0.2, 1e-12); // x = 0, y = -20
    EXPECT_EQ(at75.angle, 90);
}

TEST(SensorArrayDemo, ClipOneStartsAt20OnTheSecondDeviceAndOtherClipsHaveNone)
{
    DemoSite d;
    // Just short of the start: 19.9 belongs to second 19, so rounding to the nearest second would
    // post too early.
    d.site.OnDemoVideoTime(1, 19.9);
    EXPECT_TRUE(d.md->posted.empty());
    d.site.OnDemoVideoTime(1, 20.0);
    ASSERT_EQ(d.md->posted.size(), 1u);
    EXPECT_EQ(d.md->posted[0].object, d.second);
    // An angle of 22 degrees at x = 40 puts the target about 16 to the side, since 40 times the
    // tangent of 22 degrees is 16.2.
    EXPECT_EQ(GetEventPayload<EVENT_DEMO>(d.md->posted[0]).angle, 22); // x = 40
    d.site.OnDemoVideoTime(2, 50.0);
    d.site.OnDemoVideoTime(-1, 50.0);
    // A time that is not a number has to be turned away before it becomes a whole second, because
    // converting NaN to an integer is undefined in C++.
    d.site.OnDemoVideoTime(0, std::nan(""));
    EXPECT_EQ(d.md->posted.size(), 1u);
}

// The demo site started as the console starts it: every device answers locally, so
// no sensor times out and the multi-drop line counts no failed transaction.
TEST(SensorArrayDemo, EveryDeviceOfTheDemoSiteAnswersLocally)
{
    CKxLogCapture log(8);
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(OVRA_DEMO_SETUP, 0, nullptr, 1), 1);
    // Stays null if the site has no multi-drop line; the loop stops at the first one found.
    CSocketMD* bus = nullptr;
    for (int i = 0; i < site.GetLineCount() && !bus; ++i)
        bus = dynamic_cast<CSocketMD*>(site.GetLine(i));
    ASSERT_NE(bus, nullptr);
    site.ActivateLines(CSensorArray::ROLE_STARTUP);

    // Each demo turn of the four bus devices lasts about 10 ms: 400 transactions give
    // a request that went unanswered (101 tries) time to show.
    std::vector<int> timedOut;
    // Asks for all the sensors at once, as one that becomes normal early may still drop out while
    // the others catch up.
    auto allNormal = [&] {
        for (int i = 0; i < site.GetSensorCount(); ++i)
            if (site.GetSensor(i)->GetState() != 1)
                return false;
        return true;
    };
    // Only an upper limit: the loop leaves as soon as its goal is met, and if time runs out the
    // expectations below say what was missing.
    const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
    while (plat::GetClock().MonotonicMs() < end) {
        // The test makes these periodic calls itself, as the lines' threads only deliver data.
        // Emptying the queue on each turn also keeps any timeout on record, even if the sensor has
        // recovered by the end.
        site.CheckSensors();
        site.PollInputs();
        site.CheckCameras();
        EVENT ev;
        while (queue.Pop(&ev))
            if (ev.kind == EVENT_SENSOR_TIMEOUT)
                timedOut.push_back(ev.index);
        // Both conditions are needed: the sensors may all be normal long before 400 transactions
        // have run. The qualified name calls the counter of CKxNetSocket itself, whatever a
        // derived class offers under the same name.
        if (bus->CKxNetSocket::GetSuccessCount() >= 400 && allNormal())
            break;
        bus->SleepOrStop(20);
    }
    for (int i = 0; i < site.GetSensorCount(); ++i)
        EXPECT_EQ(site.GetSensor(i)->GetState(), 1) << site.GetSensor(i)->GetName();
    // Kept apart from the final states: a sensor that timed out and came back would pass the state
    // check but not this one.
    EXPECT_TRUE(timedOut.empty());
    EXPECT_GE(bus->CKxNetSocket::GetSuccessCount(), 400);
    EXPECT_EQ(bus->CKxNetSocket::GetFailureCount(), 0);
    EXPECT_EQ(log.Count("not answered"), 0);
    EXPECT_EQ(log.Count("Transaction failed"), 0);

    // Both cameras (the Pelco one and the one the North sensor carries) go where they
    // are sent and are ready again.
    std::vector<CVideoCameraPTZ*> cameras;
    for (int i = 0; i < site.GetCameraCount(); ++i)
        if (auto* ptz = dynamic_cast<CVideoCameraPTZ*>(site.GetCamera(i)))
            cameras.push_back(ptz);
    ASSERT_EQ(cameras.size(), 2u);
    log.Clear(); // a camera is ready at its first check by design; from here each must answer
    for (CVideoCameraPTZ* camera : cameras)
        EXPECT_TRUE(camera->CmdSetPTZ(10.0, 5.0, 0.5));
    // Ready alone is not enough, since a camera that has not yet begun to move may report it too;
    // the pan must also have reached exactly the value sent.
    auto arrived = [&] {
        for (CVideoCameraPTZ* camera : cameras)
            if (!camera->IsReady() || camera->GetPan() != 10.0)
                return false;
        return true;
    };
    // A fresh time limit, so a slow first half does not shorten the time the cameras get.
    const int64_t moved = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
    while (!arrived() && plat::GetClock().MonotonicMs() < moved) {
        site.CheckCameras();
        bus->SleepOrStop(20);
    }
    EXPECT_TRUE(arrived());
    EXPECT_EQ(log.Count("Forced SetReadyState"), 0);
    // Stops the lines while the site and the objects their threads use are still whole.
    site.ActivateLines(CSensorArray::ROLE_SHUTDOWN);
}

// ---------------------------------------------------------------- iris, logon

TEST(SensorArrayIris, DayFrom0700ToBefore1900)
{
    CSensorArray site;
    struct Case
    {
        int h, m;
        BOOL day;
    };
    // The minutes on both sides of each limit: the day's start belongs to the day, and the night's
    // start already belongs to the night.
    for (const Case& c : {Case{6, 59, FALSE}, Case{7, 0, TRUE}, Case{18, 59, TRUE}, Case{19, 0, FALSE},
                          Case{0, 0, FALSE}, Case{23, 59, FALSE}})
        EXPECT_EQ(site.IsIrisDay(c.h, c.m), c.day) << c.h << ":" << c.m;
    // Day and night both begin at 8:30, which leaves a day of no length: no time can be at or
    // after 8:30 and also before it, so 8:30 itself and noon are both night.
    site.SetIrisSettings(8, 30, 0.3, 8, 30, 0.9);
    EXPECT_FALSE(site.IsIrisDay(8, 30));
    EXPECT_FALSE(site.IsIrisDay(12, 0));
    int dh, dm, nh, nm;
    double dv, nv;
    site.GetIrisSettings(&dh, &dm, &dv, &nh, &nm, &nv);
    // Packs hour and minute into one number for a single comparison: 8 * 100 + 30 is 830.
    EXPECT_EQ(dh * 100 + dm, 830);
    EXPECT_DOUBLE_EQ(nv, 0.9);
}

TEST(SensorArrayIris, EachChangeOfPeriodGoesOutOnce)
{
    SiteFile file(OwnSite());
    ASSERT_TRUE(file.ok);
    CKxLogCapture log(8);
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    auto* tower = dynamic_cast<CVideoCameraPTZ*>(site.GetCamera(0));
    ASSERT_NE(tower, nullptr);
    // Counts the commands waiting for the camera. The lines are not activated in this test, so
    // what the iris check adds stays there to be counted.
    auto pending = [&] { return tower->GetDevice()->GetCommandQueue().GetCount(); };
    const int before = pending();
    site.CheckIris(6, 59); // the first check applies the period
    EXPECT_FALSE(tower->GetIrisDay());
    const int night = pending();
    // Only "not fewer": whether the first check has to send something depends on what the load has
    // already queued.
    EXPECT_GE(night, before);
    // The same period again must add nothing; otherwise a check made every minute would fill the
    // queue with the same command.
    site.CheckIris(6, 59);
    EXPECT_EQ(pending(), night);
    site.CheckIris(7, 0);
    EXPECT_TRUE(tower->GetIrisDay());
    // The last minute of the day, checked so that the change at 19:00 is seen to happen there and
    // not earlier.
    site.CheckIris(18, 59);
    EXPECT_TRUE(tower->GetIrisDay());
    site.CheckIris(19, 0);
    EXPECT_FALSE(tower->GetIrisDay());
}

TEST(SensorArrayLogon, ListsAndTheConsoleCheck)
{
    CKxLogCapture log(0);
    CSensorArray site;
    // With no names listed, anyone may log on; for supervisors this also leaves a warning in the
    // log.
    EXPECT_EQ(site.CheckOperator("anyone"), 1);
    EXPECT_EQ(site.CheckSupervisor("anyone", "x"), 1);
    EXPECT_TRUE(log.Has("WARNING", "No supervisor check"));
    site.AddOperator("Smith");
    // Operators match without regard to case, but only once the list has an entry is anyone else
    // refused.
    EXPECT_EQ(site.CheckOperator("SMITH"), 1);
    EXPECT_EQ(site.CheckOperator("Jones"), 0);
    site.AddSupervisor("Boss", "Secret");
    EXPECT_EQ(site.CheckSupervisor("Boss", "Secret"), 1);
    EXPECT_EQ(site.CheckSupervisor("Boss", "secret"), 0); // exact, not "without regard to case"
    EXPECT_EQ(site.CheckSupervisor("Boss", "wrong"), 0);
    EXPECT_TRUE(site.HasSetupSupervisors());
    // Near misses of the right password: one character short, a space or a line break too many,
    // and nothing at all. They fail unless the whole text is compared, without trimming and
    // without stopping at the shorter length.
    for (const char* pw : {"Secre", "Secret ", "Secret\n", ""})
        EXPECT_EQ(site.CheckSetupSupervisor("Boss", pw), 0) << pw;
    // The setup check compares the name exactly too, unlike the operator list.
    EXPECT_EQ(site.CheckSetupSupervisor("boss", "Secret"), 0);

    // Accepts one name and ignores the password, so its answers cannot be mistaken for those of
    // the site's own list.
    struct Check : ISupervisorCheck
    {
        int CheckSupervisor(const std::string& name, const std::string&) override { return name == "root"; }
    } check;
    site.SetSupervisorCheck(&check);
    EXPECT_EQ(site.CheckSupervisor("root", ""), 1);
    // Once a check is set it decides alone: the pair accepted from the list above is now refused.
    EXPECT_EQ(site.CheckSupervisor("Boss", "Secret"), 0);
}

// ---------------------------------------------------------------- settings, teardown

TEST(SensorArraySettings, LoadReadsAndSaveWritesTheIrisValuesAndTheRecord)
{
    plat::TempDir dir;
    const std::string store = plat::JoinPath(dir.Path(), "registry.dat");
    {
        // Written through one CSettings object and read through another, so the values have to
        // pass through the file on disk.
        CSettings settings(store);
        ASSERT_TRUE(settings.Create(settings::kKeyName));
        ASSERT_TRUE(settings.WriteInt(settings::kIrisDayHour, 6));
        SETTINGS_DATA data;
        data.kxsAutoReset = TRUE;
        data.autoResetMinutes = 3;
        ASSERT_TRUE(settings.WriteSettings(data));
    }
    SiteFile file(OwnSite());
    CKxLogCapture log(0);
    CSettings settings(store);
    ASSERT_TRUE(settings.Create(settings::kKeyName));
    {
        // The scope ends the site's life before the store is read. No save is called here, so the
        // new iris values have to be stored by the time the site is gone.
        CSensorArray site;
        ASSERT_EQ(site.Load(file.Path(), 0, &settings, 1), 1);
        int dh = 0;
        // A null pointer marks a value the caller does not want, so the function must skip it.
        site.GetIrisSettings(&dh, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(dh, 6);
        auto* a = dynamic_cast<CSensorKXS*>(site.GetSensor(0));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->GetAutoResetEnabled());
        // The record holds minutes and the sensor milliseconds: 3 * 60000 is 180000.
        EXPECT_EQ(a->GetAutoResetMs(), 3 * 60000);
        site.SetIrisSettings(5, 15, 0.5, 20, 45, 0.8);
    }
    IRIS_SETTINGS iris;
    // Day hour 5 replaces the 6 that was stored at the start, which tells a real save from the old
    // contents.
    settings.ReadIris(iris);
    EXPECT_EQ(iris.dayHour, 5);
    EXPECT_EQ(iris.nightMinute, 45);
    EXPECT_DOUBLE_EQ(iris.nightValue, 0.8);
}

class OrderPhone : public ISitePhoneCenter
{
public:
    // Keeps references to the site and the journal, so the journal has to be declared outside the
    // site's scope.
    OrderPhone(CSensorArray& site, std::vector<std::string>& journal) : m_site(site), m_journal(journal) {}
    void OnAlarm(int) override {}
    void Reset() override {}
    // Notes how much of the site still exists at the moment of the stop, which reveals the
    // teardown order without a look inside the destructor.
    void Stop() override
    {
        m_journal.push_back("phone stop with " + std::to_string(m_site.GetSensorCount()) + " sensors, " +
                            std::to_string(m_site.GetLineCount()) + " lines");
    }

private:
    CSensorArray& m_site;
    std::vector<std::string>& m_journal;
};

TEST(SensorArrayTeardown, PhoneCentreFirstThenLinesBeforeSensorsAndDevices)
{
    SiteFile file(OwnSite());
    std::vector<std::string> journal;
    CKxLogCapture log(4);
    {
        CSensorArray site;
        // Set before Load, because the load is what creates the phone centre.
        site.SetPhoneCenterFactory(
            [&journal](CSensorArray& s) { return std::make_unique<OrderPhone>(s, journal); });
        ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
        ASSERT_NE(site.GetPhoneCenter(), nullptr);
        // Drops the load's lines, so that those found below come from the site's destructor.
        log.Clear();
    }
    // Full counts mean that nothing had been destroyed yet, and the single entry means that Stop
    // was called once.
    EXPECT_EQ(journal, (std::vector<std::string>{"phone stop with 4 sensors, 2 lines"}));
    const auto lines = log.Lines();
    // Gives the place of the first line holding the text, or the number of lines if there is none.
    // A text that is missing thus sorts last, and one of the comparisons below fails instead of
    // passing by accident.
    auto first = [&](const std::string& what) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos)
                return i;
        return lines.size();
    };
    const size_t line = first("CSocketMD::~CSocketMD");
    const size_t sensor = first("CSensor::~CSensor");
    const size_t device = first("CDeviceKXSm::~CDeviceKXSm");
    const size_t done = first("CSensorArray::~CSensorArray");
    EXPECT_LT(line, sensor);
    EXPECT_LT(sensor, device);
    EXPECT_LT(device, done);
    EXPECT_LT(done, lines.size());
}

// ---------------------------------------------------------------- dry contacts in process

TEST(SensorArrayDryContacts, AContactOpeningOnTheModemLinesGivesItsAlarmRecord)
{
    // Time moves only when the test advances it, so the contact's timing does not depend on the
    // machine's speed.
    kit::ScopedFakeClock clock;
    SiteFile file(OwnSite());
    CKxLogCapture log(0);
    CEventQueue queue(1000);
    CSensorArray site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(file.Path(), 0, nullptr, 1), 1);
    auto* dry = dynamic_cast<CSocketRS232DI*>(site.GetLine(1));
    ASSERT_NE(dry, nullptr);
    plat::FakeModemLines lines;
    lines.SetInputs(plat::kLineDSR); // input 0 closed: a normally closed contact (inverted)
    // The test drives the line's steps itself: its own thread goes first.
    dry->Close();
    dry->AttachLines(&lines, "COM2");
    dry->OnRunChange(1);
    // One turn in the order the data flows: the line reads its modem inputs, the site passes them
    // to the linked contacts, and the sensors then judge their state. In another order a change
    // would arrive a turn late.
    auto step = [&] {
        clock.Clock().Advance(30);
        dry->PollInputs();
        site.PollInputs();
        site.CheckSensors();
    };
    step();
    step();
    EVENT ev;
    // Empties the queue as well as checking it, so the count further down starts from nothing.
    while (queue.Pop(&ev))
        EXPECT_NE(ev.kind, EVENT_SENSOR_ALARM);
    EXPECT_EQ(site.GetSensor(2)->GetState(), CVisual::STATE_NORMAL);
    lines.SetInputs(0); // the gate opens
    // One more reading at the old time, so the line meets the change before the clock moves on;
    // the two steps then let time pass over the new level.
    dry->PollInputs();
    step();
    step();
    int alarms = 0;
    while (queue.Pop(&ev))
        if (ev.kind == EVENT_SENSOR_ALARM && ev.index == 2)
            ++alarms;
    // The contact stays open over several polls and still gives one record: the change raises the
    // alarm, not the level.
    EXPECT_EQ(alarms, 1);
    EXPECT_EQ(site.GetSensor(2)->GetState(), CVisual::STATE_SEND_ALARM);
    // Ends the run while the fake modem lines exist; they are declared after the site and so are
    // destroyed before it.
    dry->OnRunChange(0);
}

} // namespace
