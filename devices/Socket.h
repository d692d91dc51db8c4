// The line base: one serial port and what is on it. A line knows its site only through
// ISocketOwner, which the site implements, so nothing here reaches up a floor.
#pragma once

#include "core/net/KxConnection.h"
#include "site/events/Event.h"

#include <atomic>
#include <cstdint>
#include <string>

// A sensor as the host link sees it. The site hands these out once its load is done;
// they stay valid while the lines run.
class IHostLinkSensor
{
public:
    virtual ~IHostLinkSensor() = default;
    // The host-link address from the setup file (0..127); anything else: none.
    virtual int GetHostAddress() const = 0;
    // The sensor state (1 normally work); read on the line thread, so atomic.
    virtual int GetHostState() const = 0;
    virtual int GetSiteIndex() const = 0;
    virtual std::string GetSensorName() const = 0;
};

class ISocketOwner
{
public:
    virtual ~ISocketOwner() = default;
    // The application event queue; thread-safe.
    virtual CEventQueue* GetEventQueue() = 0;
    virtual int IsDemo() const = 0;
    // The site's sensors, in site order; asked only after the load.
    virtual int GetHostSensorCount() const = 0;
    virtual IHostLinkSensor* GetHostSensor(int index) const = 0;
};

// Line type codes.
enum : int {
    SOCKET_TYPE_RS232 = 0,
    SOCKET_TYPE_KXS = 7,
    SOCKET_TYPE_MD = 8,
    SOCKET_TYPE_VM = 9,
    SOCKET_TYPE_SELVIK_PELCO = 10,
    SOCKET_TYPE_RS232_DI = 11,
    SOCKET_TYPE_MIC1300 = 12,
    SOCKET_TYPE_TKS576 = 13,
    SOCKET_TYPE_AD_G3_VICON = 14,
    SOCKET_TYPE_CCC = 15,
};

inline constexpr COLORREF kSocketCreatedColor = 0x00FF00;
inline constexpr COLORREF kSocketFailedColor = 0x0000FF;

class CSocket
{
public:
    explicit CSocket(int type = SOCKET_TYPE_RS232);
    virtual ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Copies the record into the line's own queue: 1 when it was queued, 0 on a line
    // that was never created or whose queue is full.
    virtual int Post(const EVENT* ev);
    virtual int64_t GetFailureCount() const { return m_nFailure.load(); }
    virtual int64_t GetSuccessCount() const { return m_nSuccess.load(); }
    virtual int Run() = 0;
    virtual int Stop() = 0;
    virtual int GetType() const { return m_nType; }
    // Wakes the line's thread at once when the line runs; 0 when it did not.
    virtual int Wake() { return 0; }

    int IsCreated() const { return m_nCreated.load(); }
    int GetIndex() const { return m_nIndex.load(); }
    void SetIndex(int index) { m_nIndex.store(index); }
    int GetSpeed() const { return m_nSpeed.load(); }
    void SetSpeed(int speed) { m_nSpeed.store(speed); }
    // Named once by the site builder, before the lines run.
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    ISocketOwner* GetOwner() const { return m_pOwner.load(); }
    // The line's private queue (demo targets).
    CEventQueue& GetEventQueue() { return m_events; }

protected:
    void SetOwner(ISocketOwner* owner) { m_pOwner.store(owner); }
    void SetCreated(int created) { m_nCreated.store(created); }
    // Kind-17 record on the site's queue: green, sub-state 1 and created for a success;
    // red, sub-state 0 otherwise. The text goes in as data. Returns ok.
    int PostCreation(int ok, const std::string& text);
    // The same record without touching the created flag (a port lost and found again).
    void PostLineEvent(int ok, const std::string& text);
    // The port's lost and back news become this line's records: red with the failure
    // text, green with the creation text (PortChanged). Before the line's thread starts.
    void WatchPort(CConnectionRS232& connection, const std::string& lostText, const std::string& backText);
    // The port lost (0) or back (1), on the line's thread: the record with the text (none
    // when empty); a line whose port was missing at its creation is created once it
    // opens; then the line's devices hear it (OnPortState).
    void PortChanged(int up, const std::string& text);
    // What the devices on the line make of it; nothing here (a polled device finds out
    // by its own polls).
    virtual void OnPortState(int up) { (void)up; }
    void CountSuccess() { m_nSuccess.fetch_add(1); }
    void CountFailure() { m_nFailure.fetch_add(1); }

    std::atomic<int64_t> m_nFailure{0};
    std::atomic<int64_t> m_nSuccess{0};

private:
    std::atomic<int> m_nCreated{0};
    std::atomic<int> m_nIndex{-1};
    std::atomic<ISocketOwner*> m_pOwner{nullptr};
    std::atomic<int> m_nSpeed{0};
    std::string m_name = "noname";
    int m_nType;
    CEventQueue m_events{KX_EVENT_QUEUE_SIZE};
};

// A creation text from one of the fixed formats, at most 259 characters.
std::string SocketText(const char* format, ...) __attribute__((format(printf, 1, 2)));
