// The one pattern of the PTZ lines: the line base joined with the make's driver socket,
// which owns the port, the codec and the line thread. A make names its texts.
//
//   class CSocketCameraPelco : public CSocketCameraT<CKxNetSocketPTZPelco> { ... };
#pragma once

#include "core/base/KxLogger.h"
#include "devices/Socket.h"

#include <atomic>
#include <string>

template <class TSock>
class CSocketCameraT : public CSocket, public TSock
{
public:
    // Opens the port (none in demo mode: the thread runs, the devices answer from their
    // demo branch) and posts the make's creation event with the port. 1 or 0.
    int Create(ISocketOwner* owner, const char* port)
    {
        SetOwner(owner);
        SetSpeed(this->GetParams().baud);
        const int demo = owner ? owner->IsDemo() : 0;
        const char* p = port ? port : "";
        this->WatchPort(this->GetConnection(), CreationText(0, p), CreationText(1, p));
        const int ok = this->Open(port, demo) ? 1 : 0;
        return PostCreation(ok, CreationText(ok, port ? port : ""));
    }
    // Test seam: the line over any connection (not owned).
    int CreateOn(ISocketOwner* owner, CConnectionRS232* connection, const char* port)
    {
        SetOwner(owner);
        const int ok = this->OpenOn(connection) ? 1 : 0;
        return PostCreation(ok, CreationText(ok, port ? port : ""));
    }
    int Run() override
    {
        m_nRun.store(1);
        return this->SetPause(0);
    }
    int Stop() override
    {
        m_nRun.store(0);
        return this->SetPause(1);
    }
    // The driver socket's own stop (thread stop and join), kept in view beside the line's.
    int Stop(int wait) override { return TSock::Stop(wait); }
    // Resumes a running line at once; a stopped line stays paused.
    int Wake() override { return m_nRun.load() ? this->SetPause(0) : 0; }
    int64_t GetFailureCount() const override { return CKxNetSocket::GetFailureCount(); }
    int64_t GetSuccessCount() const override { return CKxNetSocket::GetSuccessCount(); }
    int IsRunFlagSet() const { return m_nRun.load(); }
    const std::string& GetClassName() const { return m_class; }

protected:
    CSocketCameraT(const char* className, int type) : CSocket(type), m_class(className)
    {
        CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), (m_class + "::" + m_class).c_str(), "%s", "");
    }
    // The make's destructor: logs, and stops the line thread before any part goes.
    void Destroying()
    {
        CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), (m_class + "::~" + m_class).c_str(), "%s", "");
        this->StopBeforeDestruction();
        this->Close();
    }
    virtual std::string CreationText(int ok, const char* port) const = 0;

private:
    std::atomic<int> m_nRun{0};
    std::string m_class;
};
