// The site built over real lines: one multi-drop line on a pty with the simulated KXS
// sensor behind it, and lines whose ports cannot open. A sensor nothing can hear is in
// trouble from the first check on; the one that is heard stays normal.
#include "site/array/SensorArray.h"

#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "devices/SocketMD.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

KX_BUILD_STAMP();

namespace {

// Live on the pty; Deaf and Mute on a multi-drop line whose port does not exist, Lone on
// a one-way line likewise, Gate's contact on a dry-contact line likewise, Stray on no line.
const char* kSite = R"(
[Site]
Title=Lines
WorldWidth=1000
Devices=Bus,Dead,Single,Dry,Live,Deaf,Lone,Stray,Gate,Mute

[Map]
Width=1000
Height=750
Fence=100,100; 900,100; 900,650; 100,650

[Bus]
Type=Socket
Name=Bus
LineKind=multidrop
Port=COM1
Baud=19200
Pin0=line-md

[Dead]
Type=Socket
Name=Dead
LineKind=multidrop
Port=COM2
Baud=19200
Pin0=line-md

[Single]
Type=Socket
Name=Single
LineKind=single-kxs
Port=COM3
Pin0=line-single-kxs

[Dry]
Type=Socket
Name=Dry
LineKind=rs232-dc
Port=COM4
Pin0=dc-input #0

[Live]
Type=KXS
Name=Live
X=100
Y=100
Address=5
Range=100
Pin0=line-md > Bus:0

[Deaf]
Type=KXS
Name=Deaf
X=200
Y=100
Address=1
Range=100
Pin0=line-md > Dead:0

[Lone]
Type=KXS
Name=Lone
X=300
Y=100
LineKind=1
Range=100
Pin0=line-single-kxs > Single:0

[Stray]
Type=KXS
Name=Stray
X=400
Y=100
Address=2
Range=100

[Gate]
Type=DryContacts
Name=Gate
X=500
Y=100
Template=-1
Pin0=dc-sensor #0 set=1 > Dry:0

[Mute]
Type=TQM
Name=Mute
X=600
Y=100
Address=4
Pin0=line-md > Dead:0
)";

TEST(SensorArrayLines, ASensorWithoutAWorkingLineIsNotRespondingFromTheFirstCheck)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    sim::CSimKxsSensor model{5};
    kit::SimHarness harness{pty, model};
    ASSERT_TRUE(harness.Start());

    plat::TempDir dir;
    const std::string ports = plat::JoinPath(dir.Path(), "ports.ini");
    ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", "COM1", pty.Path()));
    for (const char* name : {"COM2", "COM3", "COM4"})
        ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", name, plat::JoinPath(dir.Path(), "no-such-tty")));
    KxSetPortMapFile(ports);

    setupwriter::SiteDescription description;
    std::string error;
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    ASSERT_TRUE(setupwriter::BuildSiteFromText(kSite, dir.Path(), description, error) &&
                setupwriter::WriteSite(description, setup, error))
        << error;

    CKxLogCapture log(0);
    CEventQueue queue(1000);
    {
        CSensorArray site;
        site.SetEventQueue(&queue);
        ASSERT_EQ(site.Load(setup, 0, nullptr, 0), 1);
        site.ActivateLines(CSensorArray::ROLE_STARTUP);
        std::map<std::string, CSensor*> sensors;
        for (int i = 0; i < site.GetSensorCount(); ++i)
            sensors[site.GetSensor(i)->GetName()] = site.GetSensor(i);
        ASSERT_EQ(sensors.size(), 6u);

        // The live line is polled: its sensor answers before the first check.
        auto* bus = dynamic_cast<CSocketMD*>(site.GetLine(0));
        ASSERT_NE(bus, nullptr);
        const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
        while (bus->CKxNetSocket::GetSuccessCount() < 3 && plat::GetClock().MonotonicMs() < end)
            bus->SleepOrStop(5);
        ASSERT_GE(bus->CKxNetSocket::GetSuccessCount(), 3);

        for (int check = 0; check < 3; ++check)
            site.CheckSensors();

        const struct
        {
            const char* name;
            int state;
        } want[] = {
            {"Live", CVisual::STATE_NORMAL},       {"Deaf", CVisual::STATE_NOT_RESPONSE},
            {"Lone", CVisual::STATE_NOT_RESPONSE}, {"Stray", CVisual::STATE_NOT_RESPONSE},
            {"Gate", CVisual::STATE_NOT_RESPONSE}, {"Mute", CVisual::STATE_NOT_RESPONSE},
        };
        for (const auto& w : want) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(sensors[w.name]->GetState(), w.state);
            EXPECT_EQ(sensors[w.name]->IsTrouble() ? 1 : 0, w.state == CVisual::STATE_NORMAL ? 0 : 1);
            const bool missing = w.state != CVisual::STATE_NORMAL;
            EXPECT_EQ(log.Count("CSensorArray::Load", std::string("Sensor \"") + w.name + "\" has no working line"),
                      missing ? 1 : 0);
        }
        EXPECT_EQ(dynamic_cast<CSensorKXS*>(sensors["Live"])->GetOnline(), 1);
        EXPECT_EQ(dynamic_cast<CSensorKXS*>(sensors["Deaf"])->GetOnline(), 0);
        EXPECT_EQ(dynamic_cast<CSensorTQM*>(sensors["Mute"])->GetOnline(), 0);

        // One time-out each for the KXS and TQM sensors that nobody hears, and no "normal".
        std::map<std::string, int> timeouts, normals;
        EVENT ev;
        while (queue.Pop(&ev)) {
            const std::string text(GetEventText(ev));
            if (ev.kind == EVENT_SENSOR_TIMEOUT)
                ++timeouts[text];
            if (ev.kind == EVENT_SENSOR_SECURE)
                ++normals[text];
        }
        EXPECT_EQ(timeouts, (std::map<std::string, int>{{"Deaf sensor timeout", 1},
                                                        {"Lone sensor timeout", 1},
                                                        {"Mute sensor timeout", 1},
                                                        {"Stray sensor timeout", 1}}));
        EXPECT_EQ(normals, (std::map<std::string, int>{{"Live sensor normal", 1}}));
        site.StopThreads();
    }
    KxSetPortMapFile(std::string());
    harness.Stop();
}

} // namespace
