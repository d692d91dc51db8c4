/*
 * Gives tests a pseudo-terminal whose master side they drive while the code under test opens the
 * slave by path, and a replaceable pty behind one fixed link name. The master is non-blocking, so
 * the reading and writing helpers pair each transfer with poll to bound the wait in real time.
 * ReplugPty swaps whole PtyPair objects to imitate a port being unplugged and put back.
 */
#include "tests/kit/PtyPair.h"

#include "core/base/KxLogger.h"
#include "tests/kit/Waits.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace kit {

int64_t KitNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool EventuallyWithin(int ms, const std::function<bool()>& condition)
{
    const int64_t deadline = KitNowMs() + ms;
    while (!condition()) {
        // The last check catches a condition that came true between the loop's test and the
        // deadline check.
        if (KitNowMs() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// kEventuallyMs bounds the whole write and is not extended by progress; pollMs limits just one
// wait for room. On false, part of the data may already be sent.
bool WriteAllWithin(int fd, const uint8_t* p, size_t n, int pollMs)
{
    size_t done = 0;
    const int64_t deadline = KitNowMs() + kEventuallyMs;
    while (done < n) {
        const ssize_t r = ::write(fd, p + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (KitNowMs() > deadline)
            return false;
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, pollMs);
    }
    return true;
}

namespace {

void MakeRaw(int fd)
{
    termios t {};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

// A fresh name per pty in the test process's own folder: never one an earlier pty of
// this process (or a process sharing the folder) had.
std::string NewLinkPath()
{
    // Without the folder the result is empty and the pair is left with no link.
    const char* home = std::getenv("OVRA_TEST_HOME");
    if (home == nullptr || *home == '\0')
        return std::string();
    static std::atomic<unsigned> s_count{0};
    return std::string(home) + "/tty" + std::to_string(::getpid()) + "-" + std::to_string(++s_count);
}

} // namespace

PtyPair::PtyPair()
{
    char name[256] = {};
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    MakeRaw(slave);
    // The slave stays open here, so the master sees no hang-up when the code under test closes its
    // own descriptor, and GetSlaveAttr can read the line settings.
    m_master = master;
    m_slave = slave;
    m_slavePath = name;
    const std::string link = NewLinkPath();
    if (!link.empty() && ::symlink(name, link.c_str()) == 0)
        m_link = link;
}

PtyPair::~PtyPair()
{
    // The name goes first: a line still polling it finds nothing, never the next pty.
    if (!m_link.empty())
        ::unlink(m_link.c_str());
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyPair::MasterWrite(const void* data, size_t n)
{
    return WriteAllWithin(m_master, static_cast<const uint8_t*>(data), n, 10);
}

std::vector<uint8_t> PtyPair::MasterRead(size_t n, int timeoutMs)
{
    std::vector<uint8_t> out;
    const int64_t deadline = KitNowMs() + timeoutMs;
    while (out.size() < n) {
        uint8_t buf[256];
        // Never asks for more than is missing, so surplus bytes stay for the next read: with n
        // 300, the first read asks for 256 and, if filled, the next for 44.
        const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        const ssize_t r = ::read(m_master, buf, want);
        if (r > 0) {
            out.insert(out.end(), buf, buf + r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const int64_t left = deadline - KitNowMs();
        if (left <= 0)
            break;
        pollfd pf{m_master, POLLIN, 0};
        ::poll(&pf, 1, static_cast<int>(left));
    }
    return out;
}

std::vector<uint8_t> PtyPair::MasterDrain(int quietMs)
{
    std::vector<uint8_t> out;
    for (;;) {
        pollfd pf{m_master, POLLIN, 0};
        // The quiet time restarts after each read, so a steady sender keeps this going past
        // quietMs.
        if (::poll(&pf, 1, quietMs) <= 0)
            break;
        uint8_t buf[256];
        const ssize_t r = ::read(m_master, buf, sizeof buf);
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

void PtyPair::CloseMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Keeps the destructor from closing the number again, which may belong to another file by
    // then.
    m_master = -1;
}

ReplugPty::ReplugPty(std::string linkPath) : m_link(std::move(linkPath)) { PutBack(); }

ReplugPty::~ReplugPty() { ::unlink(m_link.c_str()); }

void ReplugPty::Pull()
{
    ::unlink(m_link.c_str());
    m_pty.reset(); // the master closes: the console's port is hung up
}

bool ReplugPty::PutBack()
{
    // The new pty is opened before the old one is let go, so a failure leaves m_pty as it was.
    auto pty = std::make_unique<PtyPair>();
    if (!pty->IsValid())
        return false;
    // Made beside the name and renamed over it: the name never points nowhere.
    const std::string tmp = m_link + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(pty->SlavePath().c_str(), tmp.c_str()) != 0 || std::rename(tmp.c_str(), m_link.c_str()) != 0)
        return false;
    m_pty = std::move(pty);
    return true;
}

bool PtyPair::GetSlaveAttr(termios* out) const { return m_slave >= 0 && ::tcgetattr(m_slave, out) == 0; }

} // namespace kit
