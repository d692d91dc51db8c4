// A KXS scanning sensor on a multi-drop line, as the application sees it: the KXS
// facet of its sensor model, the PTZ facet of the camera wired to the sensor, and the
// KXS net device that talks to it. Each line turn runs five steps: the demo step, the
// net device's own step, the KXS commands, the PTZ commands, and the dispatcher that
// hands the net device's events to the sensor, the camera and the event queue.
#pragma once

#include "core/base/KxQueue.h"
#include "devices/Device.h"
#include "devices/DeviceKXS.h"
#include "devices/adapters/DevicePTZRouted.h"
#include "drivers/kxs/KxNetDeviceKXS.h"
#include "site/events/Event.h"

#include <atomic>

// The KXS facet with its commands final, for the same reason as CDevicePTZRouted:
// both facets have a CmdReset(), and one override would serve both.
class CDeviceKXSRouted : public CDeviceKXS
{
public:
    int CmdReset() final { return KxsCommanded(CDeviceKXS::CmdReset()); }
    int CmdRestart() final { return KxsCommanded(CDeviceKXS::CmdRestart()); }
    int CmdEnable(int on) final { return KxsCommanded(CDeviceKXS::CmdEnable(on)); }
    int CmdGetHzData() final { return KxsCommanded(CDeviceKXS::CmdGetHzData()); }
    int CmdSetHzData(const KXS_HZ_ARRAY& zones) final { return KxsCommanded(CDeviceKXS::CmdSetHzData(zones)); }
    int CmdGetCalibrationTable(int index) final { return KxsCommanded(CDeviceKXS::CmdGetCalibrationTable(index)); }
    int CmdSetCalibrationTable(const KXS_CALIBRATION_TABLE& table) final
    {
        return KxsCommanded(CDeviceKXS::CmdSetCalibrationTable(table));
    }

protected:
    // After the facet queued the command (1) or dropped it (0).
    virtual int KxsCommanded(int pushed) { return pushed; }
};

class CDeviceKXSm : public CDeviceMD, public CDeviceKXSRouted, public CDevicePTZRouted, public CKxNetDeviceKXS
{
public:
    CDeviceKXSm();
    ~CDeviceKXSm() override;

    // The sensor learns the line's spy flag whether the facet or the link comes first.
    void SetOwner(IDeviceKXSOwner* owner) override;
    // The camera model gets a ready report on the first turn.
    void SetOwner(IDevicePTZOwner* owner) override;
    void SetHostMode(int spy) override;

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol) override;

    // The node the requests leave from and the events arrive at.
    CKxNetObject& GetNode() { return m_node; }
    // A demo record whose object is this device (its CDevice, KXS facet or itself).
    bool IsDemoTarget(const void* object) const;
    // Takes a demo record another device on the line popped for this one.
    int PostDemo(const EVENT& ev);

    static constexpr int kDemoInbox = 100;

protected:
    // KXS commands wake the line; so do the PTZ moves and position commands.
    int KxsCommanded(int pushed) override { return Woken(pushed); }
    int Commanded(int code, int pushed) override;
    // The net device's own step (a test rig stands in for the wire here).
    virtual int NetDeviceProc(CKxNetSocket* socket, CKxProtocol* protocol);

private:
    int DeviceProcDemo_();
    void DeviceProcKXS_();
    void DeviceProcPTZ_();
    int DeviceProcDispatcher_();
    void Dispatch(const CKxNetMessageKXS& msg);
    void OnTargetEvent(const CKxNetMessageKXS& msg);
    void OnErrorEvent(const CKxNetMessageKXS& msg);
    void SendRequest();
    int Woken(int pushed);
    int IsDemo() const;
    void TakeDemo(const EVENT& ev);
    void RouteDemo(const EVENT& ev);
    // The sensor, or null; a missing sensor is logged once.
    IDeviceKXSOwner* Sensor();

    CKxNetObject m_node;
    CKxNetMessageKXS m_request; // line thread
    std::atomic<int> m_nReportModeOnce{1};
    CKxQueueP<EVENT, kDemoInbox> m_demoInbox;
    std::atomic<int> m_nNoSensorLogged{0};
};
