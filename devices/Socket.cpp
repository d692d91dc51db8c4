/*
 * Carries what the serial lines share: the created flag, a private event queue and the records
 * posted to the owner's queue. A derived line announces its creation through PostCreation; later
 * port changes arrive through the listener set by WatchPort.
 */
#include "devices/Socket.h"

#include "core/base/KxLogger.h"

#include <cstdarg>
#include <cstdio>

KX_BUILD_STAMP();

CSocket::CSocket(int type) : m_nType(type)
{
    CKxLogger::Log(4, KX_INFO, this, "CSocket::CSocket", "%s", "");
}

CSocket::~CSocket()
{
    CKxLogger::Log(4, KX_INFO, this, "CSocket::~CSocket", "%s", "");
}

int CSocket::Post(const EVENT* ev)
{
    if (!ev || !IsCreated())
        return 0;
    return m_events.Push(ev);
}

int CSocket::PostCreation(int ok, const std::string& text)
{
    SetCreated(ok ? 1 : 0);
    PostLineEvent(ok, text);
    return ok ? 1 : 0;
}

void CSocket::PostLineEvent(int ok, const std::string& text)
{
    if (ISocketOwner* owner = GetOwner()) {
        if (CEventQueue* queue = owner->GetEventQueue())
            queue->Post(EVENT_SOCKET_COMMUNICATION, ok ? 1 : 0, static_cast<WORD>(m_nType),
                        static_cast<DWORD>(GetIndex()), ok ? kSocketCreatedColor : kSocketFailedColor, "%s",
                        text.c_str());
    }
}

void CSocket::WatchPort(CConnectionRS232& connection, const std::string& lostText, const std::string& backText)
{
    // The texts are copied because the listener outlives this call; it also holds a bare pointer
    // to the line.
    connection.SetStateListener([this, lostText, backText](int up) { PortChanged(up, up ? backText : lostText); });
}

void CSocket::PortChanged(int up, const std::string& text)
{
    // A loss does not clear the flag, so Post goes on queuing while the port is away.
    if (up)
        SetCreated(1);
    if (!text.empty())
        PostLineEvent(up, text);
    OnPortState(up);
}

std::string SocketText(const char* format, ...)
{
    char buf[260];
    va_list args;
    va_start(args, format);
    // A negative result is a formatting error and gives an empty text.
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}
