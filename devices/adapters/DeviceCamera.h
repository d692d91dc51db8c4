// The one pattern of the PTZ camera devices: the device base the site builder attaches
// to a line, the PTZ facet of the camera model and the make's net device, with a node
// of its own as the net device's parent. Each line turn lets the driver do one step,
// turns the facet's records into requests and the driver's replies into reports.
//
//   class CDeviceCameraPelco : public CDeviceCameraT<CKxNetDevicePTZPelco> { ... };
//
// A make with more to do overrides the hooks; a make's destructor leaves the line
// first (LeaveLine), before its own part goes.
#pragma once

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "core/net/KxNetSocket.h"
#include "drivers/base/KxProtocol.h"
#include "devices/Device.h"
#include "devices/Socket.h"
#include "devices/adapters/DevicePTZRouted.h"

#include <string>

template <class TNet, class TDeviceBase = CDevice, class TMessage = CKxNetMessagePTZ>
class CDeviceCameraT : public TDeviceBase, public CDevicePTZRouted, public TNet
{
public:
    ~CDeviceCameraT() override
    {
        LeaveLine();
        m_node.UnlinkChild(nullptr);
    }

    // A new camera model starts from a known position.
    void SetOwner(IDevicePTZOwner* owner) override
    {
        CDevicePTZ::SetOwner(owner);
        ReportPosition(0, 0, 0);
    }

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* codec) override
    {
        try {
            BeforeTurn();
            if (IsDemo()) {
                DemoTurn();
                if (socket)
                    socket->SleepOrStop(10);
                return 1;
            }
            const int ok = TNet::DeviceProc(socket, codec);
            RequestStep();
            const int failed = ReplyStep();
            // The line's statistics count what really failed: a missed reply, a failed
            // write, a command the driver gave up on.
            return ok && !failed ? 1 : 0;
        } catch (...) {
            KxLogException(0, KX_ERROR, static_cast<CDevice*>(this), Name("DeviceProc").c_str());
        }
        return 0;
    }

    CKxNetObject& GetNode() { return m_node; }
    const std::string& GetClassName() const { return m_class; }

protected:
    // className names the log lines ("CDeviceCameraPelco::CDeviceCameraPelco").
    template <class... NetArgs>
    explicit CDeviceCameraT(const char* className, int kind, NetArgs&&... args)
        : TDeviceBase(kind), TNet(static_cast<NetArgs&&>(args)...), m_class(className)
    {
        m_node.LinkChild(static_cast<TNet*>(this));
        CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), Name(m_class).c_str(), "%s", "");
    }

    // The make's destructor: log and off the line, waiting for a turn in progress.
    void Destroying()
    {
        CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), Name("~" + m_class).c_str(), "%s", "");
        LeaveLine();
    }
    void LeaveLine() { this->UnlinkSocket(); }

    std::string Name(const std::string& operation) const { return m_class + "::" + operation; }

    int IsDemo() const
    {
        CSocket* line = CDevice::GetSocket();
        ISocketOwner* site = line ? line->GetOwner() : nullptr;
        return site && site->IsDemo() ? 1 : 0;
    }

    // The facet's commands wake the line, so a command is served without waiting for
    // the idle poll; the Doppler records stay queued for the next turn.
    int Commanded(int code, int pushed) override
    {
        if (pushed && WakesLine() && code != PTZC_GET_DOPLER_HZ && code != PTZC_DOPLER) {
            if (CSocket* line = CDevice::GetSocket())
                line->Wake();
        }
        return pushed;
    }
    // Cameras without a wiper answer at once.
    int OnWiper(int on) override
    {
        (void)on;
        ReportReady();
        return 1;
    }

    // ---- hooks of the makes ----
    virtual int WakesLine() const { return 1; }
    virtual void BeforeTurn() {}
    // A record beyond the shared ones: true when a request was built into msg.
    virtual bool BuildMakeRequest(const PTZEVENT& ev, TMessage& msg)
    {
        (void)ev;
        (void)msg;
        return false;
    }
    // A reply beyond 132 and 133: true when it was reported.
    virtual bool ReportMakeEvent(const TMessage& msg)
    {
        (void)msg;
        return false;
    }
    // One demo record: the position commands answer with a position, the rest ready.
    virtual void DemoRecord(const PTZEVENT& ev)
    {
        if (ev.code == PTZC_INIT || ev.code == PTZC_GET_PTZ)
            ReportPosition(0, 0, 0);
        else if (ev.code == PTZC_SET_PTZ)
            ReportPosition(ev.Pan(), ev.Tilt(), ev.Zoom());
        else
            ReportReady();
    }

private:
    void DemoTurn()
    {
        PTZEVENT ev;
        while (CDevicePTZ::GetCommandQueue().Pop(ev))
            DemoRecord(ev);
    }

    void RequestStep()
    {
        PTZEVENT ev;
        while (CDevicePTZ::GetCommandQueue().Pop(ev)) {
            if (!CDevicePTZRouted::BuildRequest(ev, m_request) && !BuildMakeRequest(ev, m_request)) {
                // Nothing to ask the camera: it must not wait for an answer that never comes.
                ReportReady();
                continue;
            }
            m_request.SetDestination(this->GetID());
            m_request.SetSource(m_node.GetID());
            m_node.SendMessageToChild(m_request);
        }
    }

    // 1 when a command ended in an error.
    int ReplyStep()
    {
        int failed = 0;
        TMessage msg;
        while (m_node.PopMessage(msg)) {
            if (!msg.HasData())
                continue;
            const int code = msg.GetCode();
            if (code == EVT_GET_PTZ || code == EVT_SET_PTZ) {
                int pan = 0, tilt = 0, zoom = 0;
                if (msg.GetPTZ(pan, tilt, zoom))
                    ReportPosition(pan, tilt, zoom * 0.01);
                continue;
            }
            if (ReportMakeEvent(msg))
                continue;
            if (code == EVT_COMMAND_ERROR)
                failed = 1;
            ReportReady();
        }
        return failed;
    }

    CKxNetObject m_node;
    TMessage m_request; // line thread
    std::string m_class;
};
