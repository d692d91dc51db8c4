/*
 * Keeps a desktop session awake through two independent D-Bus holds: a screen saver cookie on the
 * session bus and a logind descriptor on the system bus. Inhibit asks for whichever hold is not
 * yet in place, and Release gives both back. The cookie flag and the descriptor record what is
 * held, and one mutex guards them together with the error text. The helpers ending in Locked rely
 * on the caller holding that mutex.
 */
#include "platform/dbus/DBusPowerInhibit.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace plat {

namespace {

// A hung bus must not hold up start-up for the default 25 s.
constexpr int kCallTimeoutMs = 3000;

std::string Text(const QString& s)
{
    return s.toStdString();
}

} // namespace

DBusPowerInhibitor::DBusPowerInhibitor(std::string appName, std::string reason)
    : m_app(std::move(appName)), m_reason(std::move(reason))
{
}

DBusPowerInhibitor::~DBusPowerInhibitor()
{
    Release();
}

bool DBusPowerInhibitor::Inhibit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The helpers append to this text, so it starts empty on each attempt. When one hold succeeds
    // and the other fails, Inhibit returns true and the text still tells the failure.
    m_lastError.clear();
    // Two separate statements, so that a granted screen saver hold does not short-circuit the
    // request for the sleep hold. A hold already in place is kept, which stops a repeated call
    // from overwriting its cookie or descriptor.
    const bool screen = m_haveCookie || InhibitScreenSaverLocked();
    const bool sleep = m_sleepFd >= 0 || InhibitSleepLocked();
    return screen || sleep;
}

bool DBusPowerInhibitor::InhibitScreenSaverLocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_lastError += "no session bus: " + Text(bus.lastError().message()) + "; ";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "Inhibit");
    call << QString::fromStdString(m_app) << QString::fromStdString(m_reason);
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        m_lastError += "screen saver inhibit failed: " + Text(reply.error().message()) + "; ";
        return false;
    }
    m_cookie = reply.value();
    m_haveCookie = true;
    return true;
}

bool DBusPowerInhibitor::InhibitSleepLocked()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        m_lastError += "no system bus: " + Text(bus.lastError().message()) + "; ";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
    call << QString("idle:sleep") << QString::fromStdString(m_app) << QString::fromStdString(m_reason)
         << QString("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        m_lastError += "sleep inhibit failed: " + Text(reply.error().message()) + "; ";
        return false;
    }
    // The inhibitor lasts as long as we hold our own copy of the descriptor.
    m_sleepFd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (m_sleepFd < 0) {
        m_lastError += "sleep inhibit descriptor could not be kept; ";
        return false;
    }
    return true;
}

void DBusPowerInhibitor::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_haveCookie) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                "UnInhibit");
            call << m_cookie;
            bus.call(call, QDBus::Block, kCallTimeoutMs);
        }
        // Forgotten even if the bus is gone or the call fails, so a later Inhibit asks for a new
        // cookie.
        m_haveCookie = false;
    }
    if (m_sleepFd >= 0) {
        ::close(m_sleepFd);
        // A second Release must not close this number again, since the system may have given it to
        // another file by then.
        m_sleepFd = -1;
    }
}

bool DBusPowerInhibitor::ScreenSaverInhibited() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_haveCookie;
}

bool DBusPowerInhibitor::SleepInhibited() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleepFd >= 0;
}

std::string DBusPowerInhibitor::LastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

} // namespace plat
