/*
 * Wraps two driver lines for the application. Each line sets its owner and speed, hands WatchPort
 * the texts for its port, opens, and posts a creation event. Run and Stop set a flag and pause or
 * resume the line rather than open or close it. The host line also answers two-byte requests from
 * an address table, which Run rebuilds before it resumes the line.
 */
#include "devices/SocketMD.h"

#include "core/base/KxLogger.h"

#include <algorithm>

KX_BUILD_STAMP();

CSocketMD::CSocketMD() : CSocket(SOCKET_TYPE_MD)
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketMD::CSocketMD", "%s", "");
}

CSocketMD::~CSocketMD()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketMD::~CSocketMD", "%s", "");
    StopBeforeDestruction();
    Close();
}

int CSocketMD::Create(ISocketOwner* owner, const char* port, int baud, int spy)
{
    SetOwner(owner);
    SetSpeed(baud);
    const int demo = owner ? owner->IsDemo() : 0;
    const char* p = port ? port : "";
    const std::string created = SocketText("%s'KXS multi-point' line <%s> created", spy ? "Spy " : "", p);
    const std::string failed = SocketText("Can't create %s'KXS multi-point' line <%s>", spy ? "spy " : "", p);
    // Goes before Open, so the texts are in place when the line starts.
    WatchPort(GetConnection(), failed, created);
    const int ok = Open(port, baud, spy, demo);
    return PostCreation(ok, ok ? created : failed);
}

int CSocketMD::Run()
{
    m_nRun.store(1);
    return SetPause(0);
}

int CSocketMD::Stop()
{
    // Cleared before the pause, so a Wake that reads the flag from here on leaves the line paused.
    m_nRun.store(0);
    return SetPause(1);
}

int CSocketMD::Wake()
{
    return m_nRun.load() ? SetPause(0) : 0;
}

CSocketCCC::CSocketCCC() : CSocket(SOCKET_TYPE_CCC)
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketCCC::CSocketCCC", "%s", "");
}

CSocketCCC::~CSocketCCC()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketCCC::~CSocketCCC", "%s", "");
    // The line thread calls OnTransactionCCC, which needs the table and its mutex, so it has to
    // stop before those members are destroyed.
    StopBeforeDestruction();
    Close();
}

int CSocketCCC::Created(int ok, const char* port)
{
    // Paused until the lines are activated: the site is still loading its sensors. (A
    // line whose port is missing runs too, watching for it.)
    if (IsRunning())
        SetPause(1);
    const char* p = port ? port : "";
    return PostCreation(ok, ok ? SocketText("'CCC' line <%s> created", p) : SocketText("Can't create 'CCC' line <%s>", p));
}

int CSocketCCC::Create(ISocketOwner* owner, const char* port)
{
    SetOwner(owner);
    const char* p = port ? port : "";
    WatchPort(GetConnection(), SocketText("Can't create 'CCC' line <%s>", p), SocketText("'CCC' line <%s> created", p));
    SetSpeed(kBaud);
    return Created(Open(port), port);
}

int CSocketCCC::CreateOn(ISocketOwner* owner, CConnectionRS232* connection, const char* port)
{
    SetOwner(owner);
    return Created(OpenOn(connection), port);
}

int CSocketCCC::Run()
{
    FixAddressTable();
    m_nRun.store(1);
    return SetPause(0);
}

int CSocketCCC::Stop()
{
    m_nRun.store(0);
    return SetPause(1);
}

// The table is filled in a local copy and the lock held only for the final assignment, so
// OnTransactionCCC hardly waits. Without an owner or sensors all entries become null and no
// request is answered.
void CSocketCCC::FixAddressTable()
{
    std::array<IHostLinkSensor*, kAddresses> table{};
    if (ISocketOwner* owner = GetOwner()) {
        const int n = owner->GetHostSensorCount();
        for (int i = 0; i < n; ++i) {
            IHostLinkSensor* s = owner->GetHostSensor(i);
            if (!s)
                continue;
            const int a = s->GetHostAddress();
            // The lowest index wins: of two sensors at address 5 the later one is ignored, as are
            // addresses such as -1 or 128.
            if (a >= 0 && a < kAddresses && !table[static_cast<size_t>(a)])
                table[static_cast<size_t>(a)] = s;
        }
    }
    std::lock_guard<std::mutex> g(m_tableMutex);
    m_table = table;
}

int CSocketCCC::OnTransactionCCC(const BYTE* request, BYTE* reply)
{
    if (!request || !reply)
        return 0;
    IHostLinkSensor* sensor;
    {
        std::lock_guard<std::mutex> g(m_tableMutex);
        // Dropping the top bit keeps the index within 0..127: 0x85 looks up address 5. The lock
        // covers only the lookup, so the sensor must outlive its use below.
        sensor = m_table[request[0] & 0x7F];
    }
    if (!sensor)
        return 0;
    // Any of the low six bits asks for the reset event: 0x40 does not, 0x41 does. A failed Push is
    // only logged, and the host still gets its reply.
    if (request[1] & 0x3F) {
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_RESET_BY_CCC;
        GetLocalFileTime(ev.time);
        ev.color = 0xFFFFFF;
        ev.index = static_cast<WORD>(sensor->GetSiteIndex());
        std::string name = sensor->GetSensorName();
        if (name.size() > 63)
            name.resize(63);
        SetEventText(ev, SocketText("%s reseted by CCC", name.c_str()));
        ISocketOwner* owner = GetOwner();
        CEventQueue* queue = owner ? owner->GetEventQueue() : nullptr;
        if (!queue || !queue->Push(&ev))
            CKxLogger::Log(0, KX_ERROR, static_cast<CSocket*>(this), "CSocketCCC::OnTransactionCCC",
                           "reset of sensor %d by the host not listed", static_cast<int>(ev.index));
    }
    reply[0] = request[0];
    // Bit 6 is always set and bit 0 marks a host state other than 1, so the byte is 0x40 or 0x41.
    reply[1] = static_cast<BYTE>(0x40 | (sensor->GetHostState() != 1 ? 1 : 0));
    return 1;
}
