// A GPIO driver in the device-object tree on its own worker thread: what the net
// devices of every GPIO board share. The derived class opens and closes its board
// and does one pass of the driver per turn.
#pragma once

#include "core/base/KxLogger.h"
#include "core/base/KxThread.h"
#include "core/net/KxNetSocket.h"
#include "drivers/gpio/KxGPIONet.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <string>

template <class Driver>
class CKxGPIONetDevice : public CKxNetDevice, public Driver, public CKxThread
{
public:
    ~CKxGPIONetDevice() override
    {
        // Leave the tree from the parent's side, the order linking takes the two locks in.
        if (CKxNetObject* parent = GetParent())
            parent->UnlinkChild(this);
    }

    int LinkParent(CKxNetObject* parent) override
    {
        const int r = CKxNetObject::LinkParent(parent);
        if (r && parent)
            m_net.SetParentID(parent->GetID());
        return r;
    }

    int UnlinkParent(CKxNetObject* parent) override
    {
        const int r = CKxNetObject::UnlinkParent(parent);
        if (r)
            m_net.SetParentID(-1);
        return r;
    }

    int OnEvtCommandError(int code, const char* format, ...) override __attribute__((format(printf, 3, 4)))
    {
        va_list ap;
        va_start(ap, format);
        const int r = m_net.SendError(code, format, ap, Name(kCommandError));
        va_end(ap);
        return r;
    }
    int OnEvtSetOutput(int pin, int value) override
    {
        return m_net.SendPair(CKxNetMessageGPIO::EVT_SET_OUTPUT, pin, value, Name(kSetOutput));
    }
    int OnEvtGetOutput(int pin, int value) override
    {
        return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_OUTPUT, pin, value, Name(kGetOutput));
    }
    int OnEvtGetOutputAll(const int32_t* list) override
    {
        return m_net.SendList(CKxNetMessageGPIO::EVT_GET_OUTPUT_ALL, list, Name(kGetOutputAll));
    }
    int OnEvtGetInput(int pin, int value) override
    {
        return m_net.SendPair(CKxNetMessageGPIO::EVT_GET_INPUT, pin, value, Name(kGetInput));
    }
    int OnEvtGetInputAll(const int32_t* list) override
    {
        return m_net.SendList(CKxNetMessageGPIO::EVT_GET_INPUT_ALL, list, Name(kGetInputAll));
    }
    int OnEvtInputChange(int pin, int value) override
    {
        return m_net.SendPair(CKxNetMessageGPIO::EVT_INPUT_CHANGE, pin, value, Name(kInputChange), true);
    }

protected:
    enum Operation { kThreadProc, kCommandError, kSetOutput, kGetOutput, kGetOutputAll, kGetInput, kGetInputAll,
                     kInputChange, kOperations };

    // className prefixes the function names of the log lines; each turn of the worker
    // waits this long for the stop event before serving a request.
    CKxGPIONetDevice(const char* className, int stopWaitMs) : m_net(*this, *this), m_stopWaitMs(stopWaitMs)
    {
        static const char* const ops[kOperations] = {"ThreadProc",        "OnEvtCommandError", "OnEvtSetOutput",
                                                     "OnEvtGetOutput",    "OnEvtGetOutputAll", "OnEvtGetInput",
                                                     "OnEvtGetInputAll", "OnEvtInputChange"};
        for (int i = 0; i < kOperations; ++i)
            m_names[i] = std::string(className) + "::" + ops[i];
    }

    const char* Name(Operation op) const { return m_names[op].c_str(); }

    // Once the board is open: events carry the device's id, and the worker starts.
    int StartWorker()
    {
        m_net.Out().SetSource(GetID());
        return Start(0);
    }

    // One pass of the driver, after the turn's request.
    virtual void Poll() = 0;

    unsigned ThreadProc() override
    {
        plat::Event* stop = GetStopEvent();
        for (;;)
        {
            const int w = plat::WaitForAny(&stop, 1, m_stopWaitMs);
            if (w == 0)
                return 0;
            if (w != plat::kWaitTimeout)
            {
                CKxLogger::Log(0, KX_ERROR, this, Name(kThreadProc), "WaitForSingleObject failed with 0x%08X",
                               static_cast<unsigned>(errno));
                return 0;
            }
            m_net.ServeOneRequest(Name(kThreadProc));
            Poll();
        }
    }

private:
    CKxGPIONet m_net;
    const int m_stopWaitMs;
    std::array<std::string, kOperations> m_names;
};
