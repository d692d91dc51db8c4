// Every PTZ camera make on its own line, as a site: the camera object on its line pin,
// the line on a pty with the make's simulator behind it. The camera is polled (bytes
// reach the simulator) and a position asked of it comes back from the wire. One case per
// row of the makes' table, so a new make is tested by being added.
#include "site/array/SensorArray.h"

#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "drivers/ptz/PtzMakes.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "site/config/OFDevice.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/ptz/makes_SimFactory.h"
#include "video/model/VideoCameraPTZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

KX_BUILD_STAMP();

namespace {

constexpr int kWaitMs = 2 * kit::kEventuallyMs;

bool NearAngle(double a, double b, double tolerance)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d) <= tolerance;
}

std::string SiteText(const KxPtzMake& make, int address)
{
    return std::string("[Site]\nTitle=Makes\nWorldWidth=1000\nDevices=Line,Cam\n") + kit::kPtySiteMap +
           "\n[Line]\nType=Socket\nName=Line\nLineKind=" + make.lineWord + "\nPort=COM1\nBaud=9600\nPin0=" +
           make.pinWord + "\n\n[Cam]\nType=CameraPTZ\nName=Cam\nX=250\nY=250\nMake=" + make.word +
           "\nAddress=" + std::to_string(address) + "\nPin0=" + make.pinWord + " > Line:0\n";
}

class EveryMake : public testing::TestWithParam<KxPtzMake>
{
};

TEST_P(EveryMake, ItsCameraOnItsLineIsPolledAndReportsWhereItIs)
{
    const KxPtzMake& make = GetParam();
    // A Selvik line gives its first unit address 1 itself; the file's number is the
    // unit's identity there.
    const int address = make.lineKind == OFNS::OF_LINE_SELVIK_PTZ ? 1 : 3;
    std::unique_ptr<kit::SimModel> model = sim::MakePtzMakeCamera(make.simMode, address, false);
    ASSERT_NE(model, nullptr) << "no simulator for mode \"" << make.simMode << "\"";

    plat::TempDir dir;
    kit::ReplugPty port(plat::JoinPath(dir.Path(), "ttyCAM"));
    ASSERT_TRUE(port.IsValid());
    kit::SimHarness harness{*port.Pty(), *model};
    ASSERT_TRUE(harness.Start());
    std::string error;
    const std::string ports = kit::WritePtySite(SiteText(make, address), dir.Path(), {{"COM1", port.Path()}}, error);
    ASSERT_FALSE(ports.empty()) << error;
    KxSetPortMapFile(ports);

    CKxLogCapture log(0);
    CEventQueue queue(1000);
    {
        CSensorArray site;
        site.SetEventQueue(&queue);
        ASSERT_EQ(site.Load(plat::JoinPath(dir.Path(), "setup.kxs"), 0, nullptr, 0), 1);
        ASSERT_EQ(site.GetLineCount(), 1);
        EXPECT_EQ(site.GetLine(0)->GetName(), std::string("COM1") + make.lineSuffix);
        ASSERT_EQ(site.GetCameraCount(), 1);
        auto* camera = dynamic_cast<CVideoCameraPTZ*>(site.GetCamera(0));
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->GetDevice(), nullptr) << "no camera device for make " << make.make;
        site.ActivateLines(CSensorArray::ROLE_STARTUP);

        // Asked again while ready: a first request may go out before the camera is up.
        const int64_t start = plat::GetClock().MonotonicMs();
        int64_t asked = -kWaitMs;
        bool there = false;
        while (!there && plat::GetClock().MonotonicMs() - start < kWaitMs) {
            site.CheckCameras();
            const int64_t now = plat::GetClock().MonotonicMs();
            if (camera->IsReady() && now - asked >= 1000) {
                camera->CmdSetPTZ(45.0, 20.0, 0.3);
                asked = now;
            }
            there = harness.ReceivedCount() > 0 && camera->IsPositionKnown() &&
                    NearAngle(camera->GetPan(), 45.0, 3.0) && NearAngle(camera->GetTilt(), 20.0, 3.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(harness.ReceivedCount(), 0u) << "the camera's line sent nothing";
        EXPECT_TRUE(there) << "the camera reports " << camera->GetPan() << ", " << camera->GetTilt();
        site.StopThreads();
    }
    KxSetPortMapFile(std::string());
    harness.Stop();
}

std::string RowName(const testing::TestParamInfo<KxPtzMake>& info)
{
    std::string name = info.param.word;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace

void PrintTo(const KxPtzMake& make, std::ostream* os) { *os << "make " << make.make << " \"" << make.word << "\""; }

namespace {

INSTANTIATE_TEST_SUITE_P(PtzMakes, EveryMake, testing::ValuesIn(kPtzMakes), RowName);

} // namespace
