// The one pattern every PTZ net device follows: a socket device (or multi-drop device)
// that is also its make's driver. DeviceProc takes one request when the driver is
// ready, hands it to the driver, then runs one request/reply step; the notifications
// build the family's events into the output message and send them to the requester.
//
//   class CKxNetDevicePTZPelco : public CKxNetDevicePTZT<CKxDevicePTZPelco> { ... };
//
// A make with codes beyond 2..9 overrides ServeMakeCommand; one with notifications of
// its own builds them with OutMessage() and SendEvent(). The most-derived class calls
// UnlinkSocket() first in its destructor: the line thread may be inside DeviceProc
// until then.
#pragma once

#include "core/base/KxLogger.h"
#include "core/net/KxConnection.h"
#include "core/net/KxNetSocket.h"
#include "drivers/base/KxProtocol.h"
#include "drivers/ptz/base/KxDevicePTZ.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// 129 text of a make's address command whose address the bus cannot carry.
inline constexpr const char* KX_TEXT_BAD_ADDRESS = "BAD ADDRESS";

template <class TDriver, class TNetBase = CKxNetSocketDevice, class TMessage = CKxNetMessagePTZ>
class CKxNetDevicePTZT : public TDriver, public virtual TNetBase
{
public:
    // className names the log lines ("CKxNetDevicePTZPelco::OnEvtCommandError");
    // logLifecycle 0 for the makes whose net devices log nothing when built.
    template <class... DriverArgs>
    explicit CKxNetDevicePTZT(const char* className, int logLifecycle, DriverArgs&&... args)
        : TDriver(static_cast<DriverArgs&&>(args)...), m_class(className), m_nLogLifecycle(logLifecycle)
    {
        if (m_nLogLifecycle) {
            CKxLogger::Log(4, KX_INFO, this, Name(m_class).c_str(), "%s", "");
        }
    }

    ~CKxNetDevicePTZT() override
    {
        // Off the line (normally done already by the most-derived destructor).
        this->UnlinkSocket();
        if (m_nLogLifecycle) {
            CKxLogger::Log(4, KX_INFO, this, Name("~" + m_class).c_str(), "%s", "");
        }
    }

    // Records the parent; until the first request arrives, events go to it.
    int LinkParent(CKxNetObject* parent) override
    {
        const int r = TNetBase::LinkParent(parent);
        if (r == 1 && parent) {
            m_nParentID = parent->GetID();
            m_bHasParent = true;
            if (!m_bRequestSeen) {
                m_msgOut.SetDestination(m_nParentID);
                m_msgOut.SetSource(this->GetID());
            }
        }
        return r;
    }

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* codec) override
    {
        if (this->IsReady() && this->PopMessage(m_msgIn)) {
            m_bRequestSeen = true;
            m_msgOut.SetDestination(m_msgIn.GetSource());
            m_msgOut.SetSource(this->GetID());
            if (m_msgIn.HasData()) {
                Dispatch(m_msgIn.GetCode());
            }
        }
        int delay = 0;
        if (this->WriteProc(codec, &delay)) {
            return this->ReadProc(codec, delay, 1);
        }
        if (this->WriteFailed()) {
            Pause(socket, delay < KX_PTZ_WRITE_FAIL_DELAY_MS ? KX_PTZ_WRITE_FAIL_DELAY_MS : delay);
            return 0;
        }
        // An idle camera line still watches its port, so a device pulled while nobody
        // steers is found and reopened before the next command needs it.
        if (codec)
            if (CConnectionRS232* c = codec->GetConnection())
                c->Watch();
        Pause(socket, delay);
        return 1;
    }

    __attribute__((format(printf, 3, 4))) int OnEvtCommandError(int code, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        const int sent = SendCommandErrorV(code, format, args);
        va_end(args);
        return sent;
    }

    void OnEvtGetPTZ(int pan, int tilt, int zoom) override
    {
        m_msgOut.BuildEvtGetPTZ(pan, tilt, zoom);
        SendEvent("OnEvtGetPTZ", "%d,%d,%d", pan, tilt, zoom);
    }
    void OnEvtSetPTZ(int pan, int tilt, int zoom) override
    {
        m_msgOut.BuildEvtSetPTZ(pan, tilt, zoom);
        SendEvent("OnEvtSetPTZ", "%d,%d,%d", pan, tilt, zoom);
    }
    void OnEvtSetIris(int iris) override
    {
        m_msgOut.BuildEvtSetIris(iris);
        SendEvent("OnEvtSetIris", "%d", iris);
    }
    void OnEvtSetFocus(int focus) override
    {
        m_msgOut.BuildEvtSetFocus(focus);
        SendEvent("OnEvtSetFocus", "%d", focus);
    }
    void OnEvtGetFocus(int focus) override
    {
        m_msgOut.BuildEvtGetFocus(focus);
        SendEvent("OnEvtGetFocus", "%d", focus);
    }
    void OnEvtMoveTilt(int direction, int speed) override
    {
        m_msgOut.BuildEvtMoveTilt(direction, speed);
        SendEvent("OnEvtMoveTilt", "%d,%d", direction, speed);
    }
    void OnEvtMovePan(int direction, int speed) override
    {
        m_msgOut.BuildEvtMovePan(direction, speed);
        SendEvent("OnEvtMovePan", "%d,%d", direction, speed);
    }
    void OnEvtMoveZoom(int direction, int speed) override
    {
        m_msgOut.BuildEvtMoveZoom(direction, speed);
        SendEvent("OnEvtMoveZoom", "%d,%d", direction, speed);
    }
    void OnEvtMoveFocus(int direction, int speed) override
    {
        m_msgOut.BuildEvtMoveFocus(direction, speed);
        SendEvent("OnEvtMoveFocus", "%d,%d", direction, speed);
    }
    void OnEvtWiper(int value) override
    {
        m_msgOut.BuildEvtWiper(value);
        SendEvent("OnEvtWiper", "%d", value);
    }

    TMessage& InMessage() { return m_msgIn; }
    TMessage& OutMessage() { return m_msgOut; }
    // The message for unsolicited events (alarms, init finished, silence).
    TMessage& EventMessage() { return m_msgEvent; }
    int GetParentID() const { return m_bHasParent ? m_nParentID : -1; }
    const std::string& ClassName() const { return m_class; }

protected:
    // Codes beyond 2..9: true when the make serves the code (it reads the arguments and
    // calls its driver; a block too short for them is dropped without reply).
    virtual bool ServeMakeCommand(int code, const TMessage& in)
    {
        (void)code;
        (void)in;
        return false;
    }

    // Sends the output message up (its destination is the last requester, or what the
    // make set) and logs level 8 under "<class>::<operation>".
    __attribute__((format(printf, 3, 4))) int SendEvent(const char* operation, const char* format, ...)
    {
        const int sent = this->SendMessageToParent(m_msgOut);
        va_list args;
        va_start(args, format);
        CKxLogger::LogV(8, KX_INFO, this, Name(operation).c_str(), format, args);
        va_end(args);
        return sent;
    }

    // Sends the event message to the parent node (not to the last requester) and logs
    // level 8 under "<class>::<operation>".
    __attribute__((format(printf, 3, 4))) int SendUnsolicited(const char* operation, const char* format, ...)
    {
        m_msgEvent.SetSource(this->GetID());
        m_msgEvent.SetDestination(m_nParentID);
        const int sent = m_bHasParent ? this->SendMessageToParent(m_msgEvent) : 0;
        va_list args;
        va_start(args, format);
        CKxLogger::LogV(8, KX_INFO, this, Name(operation).c_str(), format, args);
        va_end(args);
        return sent;
    }

    std::string Name(const std::string& operation) const { return m_class + "::" + operation; }

    // The body of OnEvtCommandError, for a make that does more before it: builds 129,
    // sends it to the requester and logs level 8 under "<class>::OnEvtCommandError".
    __attribute__((format(printf, 3, 0))) int SendCommandErrorV(int code, const char* format, va_list args)
    {
        m_msgOut.BuildEvtError(code, format, args);
        const int sent = this->SendMessageToParent(m_msgOut);
        CKxLogger::Log(8, KX_INFO, this, Name("OnEvtCommandError").c_str(), "%s", "");
        return sent;
    }

    // The pause an idle or failed poll asks for; wakes early when the line stops. No
    // socket (a test calling DeviceProc directly): no pause.
    virtual void Pause(CKxNetSocket* socket, int ms)
    {
        if (socket && ms > 0) {
            socket->SleepOrStop(ms);
        }
    }

    TMessage m_msgIn;
    TMessage m_msgOut;
    TMessage m_msgEvent;
    int m_nParentID = 0;
    bool m_bHasParent = false;
    bool m_bRequestSeen = false;

private:
    void Dispatch(int code)
    {
        int v[3] = {0, 0, 0};
        switch (code) {
        case CMD_GET_PTZ: this->CmdGetPTZ(); return;
        case CMD_SET_PTZ:
            if (m_msgIn.GetInts(v, 3)) this->CmdSetPTZ(v[0], v[1], v[2]);
            return;
        case CMD_SET_IRIS:
            if (m_msgIn.GetInts(v, 1)) this->CmdSetIris(v[0]);
            return;
        case CMD_SET_FOCUS:
            if (m_msgIn.GetInts(v, 1)) this->CmdSetFocus(v[0]);
            return;
        case CMD_GET_FOCUS: this->CmdGetFocus(); return;
        case CMD_MOVE_PAN:
            if (m_msgIn.GetInts(v, 2)) this->CmdMovePan(v[0], v[1]);
            return;
        case CMD_MOVE_TILT:
            if (m_msgIn.GetInts(v, 2)) this->CmdMoveTilt(v[0], v[1]);
            return;
        case CMD_MOVE_ZOOM:
            if (m_msgIn.GetInts(v, 2)) this->CmdMoveZoom(v[0], v[1]);
            return;
        default: break;
        }
        if (!ServeMakeCommand(code, m_msgIn)) {
            this->OnEvtCommandError(-1, "%s", KX_TEXT_UNKNOWN_COMMAND);
        }
    }

    std::string m_class;
    int m_nLogLifecycle;
};
