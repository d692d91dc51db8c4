/*
 * Checks the device facets without any driver or thread behind them. A Cmd call, or SetRoute for
 * the matrix, puts an event with a code and its arguments into the facet's queue, and the test
 * pops it where a driver would. Reports travel the other way, from a Report call to the owner
 * interface, which the Recording classes implement by noting the calls. With no other consumer, a
 * queue holds exactly what the test put in, so counts and order can be checked strictly.
 */
#include "core/base/KxLogCapture.h"
#include "devices/Device.h"
#include "devices/DeviceKXS.h"
#include "devices/DevicePTZ.h"
#include "devices/DeviceVM.h"
#include "drivers/doppler/KxNetMessageDopler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

KX_BUILD_STAMP();

namespace {

TEST(DeviceBase, KindAndLineAndDefaultStep)
{
    CKxLogCapture log(4);
    {
        // The inner scope ends before the log is searched, because the destructors' entries are
        // among those expected.
        CDeviceMD md(DEVICE_KIND_KXS_MD);
        EXPECT_EQ(DEVICE_KIND_KXS_MD, md.GetKind());
        EXPECT_EQ(nullptr, md.GetSocket());
        // The base step does no work and answers -1, even for a null argument; a device without a
        // given kind reports -1 as well.
        EXPECT_EQ(-1, md.ProcessLine(nullptr));
        CDevice other;
        EXPECT_EQ(-1, other.GetKind());
    }
    for (const char* f : {"CDevice::CDevice", "CDevice::~CDevice", "CDeviceMD::CDeviceMD", "CDeviceMD::~CDeviceMD"})
        EXPECT_TRUE(log.Has(f)) << f;
}

// ---- KXS facet ----

template <class Q, class T>
std::vector<T> Drain(Q& q)
{
    // T appears only in the return type and cannot be deduced, so callers name both the queue and
    // the item type. One item is reused for each Pop and copied into the result, oldest first.
    std::vector<T> out;
    T item;
    while (q.Pop(item))
        out.push_back(item);
    return out;
}

TEST(KxsFacet, CommandsQueueTheirCodesAndArguments)
{
    CKxLogCapture log(4);
    CDeviceKXS f;
    EXPECT_TRUE(log.Has("CDeviceKXS::CDeviceKXS"));
    ASSERT_EQ(1, f.CmdEnable(1));
    ASSERT_EQ(1, f.CmdReset());
    ASSERT_EQ(1, f.CmdRestart());
    ASSERT_EQ(1, f.CmdGetHzData());
    ASSERT_EQ(1, f.CmdGetCalibrationTable(1));
    auto got = Drain<CDeviceKXS::Queue, CDeviceKXS::KXSEVENT>(f.GetCommandQueue());
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(CDeviceKXS::KXSC_ENABLE, got[0].code);
    EXPECT_EQ(1, got[0].arg1);
    // A command without zones or a table must carry them empty, with the ray count at 0 and not
    // left uninitialised.
    EXPECT_EQ(0, got[0].hz.GetCount());
    EXPECT_EQ(0, got[0].hz.nRaysValid);
    EXPECT_EQ(0, got[0].table.GetCount());
    EXPECT_EQ(CDeviceKXS::KXSC_RESET, got[1].code);
    EXPECT_EQ(CDeviceKXS::KXSC_RESTART, got[2].code);
    EXPECT_EQ(CDeviceKXS::KXSC_GET_HZ, got[3].code);
    EXPECT_EQ(CDeviceKXS::KXSC_GET_CT, got[4].code);
    // A request for a table sends just its index; the table itself has no items.
    EXPECT_EQ(1, got[4].table.nIndex);
    EXPECT_EQ(0, got[4].table.GetCount());
}

TEST(KxsFacet, HiddenZonesAndTablesAreQueuedAsDeepCopies)
{
    CDeviceKXS f;
    KXS_HZ_ARRAY hz;
    // Polygon p has zone p and one point (p, 2p), so the third polygon's y is 4.0 in the check
    // below.
    for (int p = 0; p < 3; ++p) {
        KXS_HZ_POLYGON& poly = hz.AddEmptyRef();
        poly.nZone = p;
        CKxDPoint pt;
        pt.x = p;
        pt.y = 2.0 * p;
        poly.Add(pt);
    }
    KXS_HZ_LINE line;
    line.bZone = 7;
    line.dStart = 1.5;
    line.dEnd = 2.5;
    // One line on one ray, far from index 0, shows that the per-ray arrays are copied too and not
    // just the polygon list.
    hz.rays[10].Add(line);
    hz.nRaysValid = 1;
    hz.nZoneFlags[31] = 1;
    ASSERT_EQ(1, f.CmdSetHzData(hz));

    KXS_CALIBRATION_TABLE table;
    table.nIndex = 1;
    KXS_CALIBRATION_ITEM item{3.0, 4.0};
    table.Add(item);
    ASSERT_EQ(1, f.CmdSetCalibrationTable(table));

    // The caller changes its own copies after queueing.
    hz.GetAt(0).nZone = 99;
    hz.rays[10].GetAt(0).dEnd = 9.0;
    hz.RemoveAll();
    hz.nZoneFlags[31] = 0;
    table.GetAt(0).dValue0 = -1.0;

    CDeviceKXS::KXSEVENT ev;
    ASSERT_EQ(1, f.GetCommandQueue().Pop(ev));
    EXPECT_EQ(CDeviceKXS::KXSC_SET_HZ, ev.code);
    ASSERT_EQ(3, ev.hz.GetCount());
    EXPECT_EQ(0, ev.hz.GetAt(0).nZone);
    EXPECT_DOUBLE_EQ(4.0, ev.hz.GetAt(2).GetAt(0).y);
    ASSERT_EQ(1, ev.hz.rays[10].GetCount());
    EXPECT_DOUBLE_EQ(2.5, ev.hz.rays[10].GetAt(0).dEnd);
    EXPECT_EQ(1, ev.hz.nRaysValid);
    EXPECT_EQ(1, ev.hz.nZoneFlags[31]);
    // Pops into the same ev, so the table event has to replace what the zone event left there.
    ASSERT_EQ(1, f.GetCommandQueue().Pop(ev));
    EXPECT_EQ(CDeviceKXS::KXSC_SET_CT, ev.code);
    EXPECT_EQ(1, ev.table.nIndex);
    ASSERT_EQ(1, ev.table.GetCount());
    EXPECT_DOUBLE_EQ(3.0, ev.table.GetAt(0).dValue0);
}

TEST(KxsFacet, FullQueueDropsTheCommandAndReportsTheLossAtTheEnd)
{
    // Declared outside the scope so that it still records when the facet, and with it the queue,
    // is destroyed.
    CKxLogCapture log(0);
    {
        CDeviceKXS f;
        // The queue takes 100 items. The 101st command returns 0 and is lost, which gives a
        // warning at once and a count of lost items from the queue's destructor.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(1, f.CmdReset());
        EXPECT_EQ(0, f.CmdRestart());
        EXPECT_EQ(1, log.Count("Overflow (more then 100 items)"));
    }
    EXPECT_EQ(1, log.Count("CKxQueue::~CKxQueue", "Overflow, lost 1 items"));
}

// ---- PTZ facet ----

struct PtzCall
{
    std::string what;
    // What these hold depends on the call: pan, tilt and zoom for a position, the count for
    // sectors, the raw values for an alarm or a reply. Unused ones stay 0.
    double a = 0, b = 0, c = 0;
};

class RecordingCamera : public IDevicePTZOwner
{
public:
    void OnPosition(double pan, double tilt, double zoom) override { calls.push_back({"position", pan, tilt, zoom}); }
    void OnDoplerSectors(const DOPLER_MASK& s) override { calls.push_back({"sectors", double(s.count), 0, 0}); }
    // Reads two values, and OnDoplerReply three, without a null check, so the facet must pass on
    // arrays at least that long.
    void OnDoplerAlarm(const int* v) override { calls.push_back({"alarm", double(v[0]), double(v[1]), 0}); }
    void OnDoplerReply(const int* v) override { calls.push_back({"reply", double(v[0]), double(v[1]), double(v[2])}); }
    void OnReady() override { calls.push_back({"ready"}); }
    std::vector<PtzCall> calls;
};

TEST(PtzFacet, EachCommandQueuesItsCodeAndTypedPayload)
{
    CDevicePTZ f;
    ASSERT_EQ(1, f.CmdInit());
    ASSERT_EQ(1, f.CmdReset());
    ASSERT_EQ(1, f.CmdSetPTZ(12.5, -3.0, 0.25));
    ASSERT_EQ(1, f.CmdGetPTZ());
    ASSERT_EQ(1, f.CmdPan(0.5, CDevicePTZ::PTZ_PAN_RIGHT));
    ASSERT_EQ(1, f.CmdTilt(0.25, CDevicePTZ::PTZ_TILT_UP));
    ASSERT_EQ(1, f.CmdZoom(1.0, CDevicePTZ::PTZ_ZOOM_FAR));
    ASSERT_EQ(1, f.CmdIris(0.75));
    ASSERT_EQ(1, f.CmdWiper(1));
    ASSERT_EQ(1, f.CmdGetDoplerHZ());
    ASSERT_EQ(1, f.CmdDopler(1, 90.0, 1000));
    auto got = Drain<CDevicePTZ::Queue, CDevicePTZ::PTZEVENT>(f.GetCommandQueue());
    ASSERT_EQ(11u, got.size());
    // Written as numbers, not enum names, so that renumbering the enum fails the test. The list
    // skips 9: CmdGetDoplerHZ at index 9 has code 10, and CmdDopler has 11.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(codes[i], got[i].code) << i;
    EXPECT_DOUBLE_EQ(12.5, got[2].Pan());
    EXPECT_DOUBLE_EQ(-3.0, got[2].Tilt());
    EXPECT_DOUBLE_EQ(0.25, got[2].Zoom());
    // The directions are also pinned as plain numbers: pan right is 2, tilt up 12 and zoom far 48.
    EXPECT_EQ(2, got[4].Direction());
    EXPECT_DOUBLE_EQ(0.5, got[4].Speed());
    EXPECT_EQ(12, got[5].Direction());
    EXPECT_EQ(48, got[6].Direction());
    EXPECT_DOUBLE_EQ(0.75, got[7].Iris());
    EXPECT_EQ(1, got[8].On());
    EXPECT_EQ(1, got[10].On());
    EXPECT_DOUBLE_EQ(90.0, got[10].DoplerParam1());
    EXPECT_EQ(1000, got[10].DoplerParam2());
}

TEST(PtzFacet, HundredAndFirstCommandIsDroppedWithOneWarning)
{
    CKxLogCapture log(0);
    CDevicePTZ f;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(1, f.CmdPan(0.5, 2));
    // Two different commands are refused here, yet the overflow is logged once, not once per lost
    // command.
    EXPECT_EQ(0, f.CmdPan(0.5, 2));
    EXPECT_EQ(0, f.CmdGetPTZ());
    EXPECT_EQ(1, log.Count("Overflow (more then 100 items)"));
}

TEST(PtzFacet, ReportsReachTheOwnerOnlyOnceOneIsSet)
{
    CDevicePTZ f;
    DOPLER_MASK mask;
    mask.count = 3;
    const int alarm[2] = {5, 270};
    const int reply[3] = {1, 90, 1000};
    // These three are dropped, not kept for later: after SetOwner the camera sees exactly the five
    // calls made from then on.
    f.ReportPosition(1, 2, 0.5); // no owner: nothing, no failure
    f.ReportReady();
    f.ReportDoplerSectors(&mask);

    RecordingCamera cam;
    f.SetOwner(&cam);
    EXPECT_EQ(&cam, f.GetOwner());
    f.ReportPosition(10.0, -3.0, 0.45);
    f.ReportDoplerSectors(&mask);
    f.ReportDoplerAlarm(alarm);
    f.ReportDoplerReply(reply);
    f.ReportReady();
    // A null alarm must stop in the facet, as the camera would dereference it. It adds no sixth
    // call.
    f.ReportDoplerAlarm(nullptr);
    ASSERT_EQ(5u, cam.calls.size());
    EXPECT_EQ("position", cam.calls[0].what);
    EXPECT_DOUBLE_EQ(10.0, cam.calls[0].a);
    EXPECT_DOUBLE_EQ(-3.0, cam.calls[0].b);
    EXPECT_DOUBLE_EQ(0.45, cam.calls[0].c);
    EXPECT_EQ("sectors", cam.calls[1].what);
    EXPECT_DOUBLE_EQ(3, cam.calls[1].a);
    EXPECT_EQ("alarm", cam.calls[2].what);
    EXPECT_DOUBLE_EQ(270, cam.calls[2].b);
    EXPECT_EQ("reply", cam.calls[3].what);
    EXPECT_DOUBLE_EQ(1000, cam.calls[3].c);
    EXPECT_EQ("ready", cam.calls[4].what);
}

// ---- video matrix facet ----

class RecordingMatrix : public IDeviceVMOwner
{
public:
    void OnSwitched(int input, int output) override { routes.emplace_back(input, output); }
    std::vector<std::pair<int, int>> routes;
};

TEST(VmFacet, InitStoresCountsAndQueuesInitialisation)
{
    CDeviceVM f;
    // Init queues an event of its own besides storing the counts, so the read request comes
    // second.
    ASSERT_EQ(1, f.Init(8, 4));
    EXPECT_EQ(8, f.GetInputCount());
    EXPECT_EQ(4, f.GetOutputCount());
    ASSERT_EQ(1, f.CmdGetRoutes());
    auto got = Drain<CDeviceVM::Queue, CDeviceVM::DVMEVENT>(f.GetRouteQueue());
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(CDeviceVM::DVMC_INIT, got[0].code);
    EXPECT_EQ(CDeviceVM::DVMC_READ, got[1].code);
}

TEST(VmFacet, RoutesOutsideTheMatrixAreRefused)
{
    CKxLogCapture log(0);
    CDeviceVM f;
    f.Init(8, 4);
    // Removes the event queued by Init, so the count below covers routes alone.
    f.GetRouteQueue().Clear();
    struct Case { int input, output, accepted; };
    // For 8 inputs and 4 outputs, input may be -1 to 7 and output 0 to 3. Input -1 is accepted
    // while output -1 is not. The three accepted routes are queued, and the four refused ones are
    // logged and leave the queue alone.
    const Case cases[] = {{3, 1, 1}, {-1, 0, 1}, {7, 3, 1}, {8, 0, 0}, {-2, 0, 0}, {0, 4, 0}, {0, -1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, f.SetRoute(c.input, c.output)) << c.input << " -> " << c.output;
    EXPECT_EQ(3, f.GetRouteQueue().GetCount());
    EXPECT_EQ(4, log.Count("CDeviceVM::SetRoute"));
    CDeviceVM::DVMEVENT ev;
    ASSERT_EQ(1, f.GetRouteQueue().Pop(ev));
    EXPECT_EQ(CDeviceVM::DVMC_SET, ev.code);
    EXPECT_EQ(3, ev.input);
    EXPECT_EQ(1, ev.output);
}

TEST(VmFacet, RouteReportsGoToTheOwnerOnceSet)
{
    CDeviceVM f;
    f.ReportRoute(3, 1); // no owner: dropped
    RecordingMatrix m;
    // SetOwner hands back the owner just set. The route reported before it is not replayed, so two
    // routes are recorded, not three.
    EXPECT_EQ(&m, f.SetOwner(&m));
    f.ReportRoute(3, 1);
    // A report with input -1 reaches the owner unchanged.
    f.ReportRoute(-1, 2);
    ASSERT_EQ(2u, m.routes.size());
    EXPECT_EQ(std::make_pair(3, 1), m.routes[0]);
    EXPECT_EQ(std::make_pair(-1, 2), m.routes[1]);
}

} // namespace
