/*
 * Opens a terminal device raw and exclusive, moves bytes without blocking and leaves all waiting
 * to separate calls. Open checks what the name leads to, claims the device and hands the
 * descriptor to Apply, which turns the settings into termios and remembers them once the port has
 * accepted them. A transfer that reports 0 is meant to be followed by a wait, which can be cut
 * short by an abort descriptor or by an abort Event. The remembered settings also give the time of
 * one character, which paces the polling of the output queue while it drains.
 */
#include "platform/SerialPort.h"

#include "platform/Clock.h"
#include "platform/Descriptors.h"
#include "platform/Event.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// Kernel time, like every blocking wait.
int64_t NowMs()
{
    return PerformanceCounter() / 1000000;
}

int ClampMs(int64_t ms)
{
    // poll takes a negative time as "wait for ever", so a deadline already past has to become 0, a
    // single look.
    if (ms < 0)
        return 0;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// 0 means the rate is not in the table, for instance 250000, and sends Apply to termios2. It is
// also the value of B0, which the table therefore leaves out.
speed_t StandardSpeed(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return 0;
    }
}

SerialWait PollFor(int fd, short events, int64_t timeoutMs, int abortFd)
{
    // The deadline is fixed once, so rounds repeated after a signal share the same time instead of
    // starting it anew. A negative timeout counts as 0.
    const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        const int n = ::poll(p, abortFd >= 0 ? 2 : 1, ClampMs(deadline - NowMs()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SerialWait::Error;
        }
        if (n == 0)
            return SerialWait::Timeout;
        // The abort is tested first, so it wins even when the port is ready in the same round.
        if (abortFd >= 0 && (p[1].revents & POLLIN))
            return SerialWait::Aborted;
        // Tested before the hang-up bits: input still queued when the line hangs up is reported as
        // Ready, and Error follows only when the wanted event is absent.
        if (p[0].revents & events)
            return SerialWait::Ready;
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return SerialWait::Error;
        // A broken abort descriptor would make every poll return at once: wait
        // without it rather than spin.
        if (abortFd >= 0 && (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
            abortFd = -1;
        else if (deadline - NowMs() <= 0)
            return SerialWait::Timeout;
    }
}

SerialWait PollFor(int fd, short events, int64_t timeoutMs, Event* abort)
{
    Event* list[1] = {abort};
    const int n = abort ? 1 : 0;
    short revents = 0;
    const int r = WaitForAnyOrFd(list, n, fd, events, timeoutMs < 0 ? 0 : timeoutMs, &revents);
    if (r == kWaitTimeout)
        return SerialWait::Timeout;
    // The result is the index of the event that fired, or n for the descriptor. Without an abort
    // event n is 0 and a result of 0 means the descriptor, hence the test of n.
    if (n == 1 && r == 0)
        return SerialWait::Aborted;
    // A wake-up that brings only a hang-up or error bit falls through to Error.
    if (r == n && (revents & events))
        return SerialWait::Ready;
    return SerialWait::Error;
}

} // namespace

const char* SerialOpenErrorText(SerialOpenError e)
{
    switch (e) {
    case SerialOpenError::None: return "no error";
    case SerialOpenError::NotFound: return "no such device";
    case SerialOpenError::NotCharDevice: return "not a character device";
    case SerialOpenError::NotTerminal: return "not a terminal";
    case SerialOpenError::Busy: return "in use";
    case SerialOpenError::Settings: return "settings refused";
    case SerialOpenError::Failed: return "open failed";
    }
    return "open failed";
}

bool SerialIsPtySlave(unsigned long long rdev)
{
    // Unix98 slaves take majors 136..143; 3 is the legacy BSD slaves'.
    const unsigned m = major(static_cast<dev_t>(rdev));
    return (m >= 136 && m <= 143) || m == 3;
}

SerialDeviceId SerialIdentify(const std::string& path)
{
    SerialDeviceId id;
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return id;
    if (S_ISLNK(st.st_mode)) {
        // Its inode and change time: a link made anew (or renamed over) differs in both,
        // even on a file system that reuses the inode number at once.
        id.link = true;
        // Taken from lstat's answer before the stat below overwrites st with the link's target.
        id.linkDev = st.st_dev;
        id.linkIno = st.st_ino;
        id.linkCtimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        // A dangling link returns with its link fields filled and valid still false, which
        // SerialSameLinkAndDevice accepts as the same link leading nowhere.
        if (::stat(path.c_str(), &st) != 0)
            return id;
    }
    if (!S_ISCHR(st.st_mode))
        return id;
    id.valid = true;
    id.rdev = st.st_rdev;
    id.pty = SerialIsPtySlave(st.st_rdev);
    // realpath allocates the string with malloc, so it is copied and then given to free.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        id.device = real;
        std::free(real);
    } else {
        id.device = path;
    }
    return id;
}

bool SerialSameLinkAndDevice(const SerialDeviceId& was, const SerialDeviceId& now)
{
    // A plain name that has become a link, or the reverse, counts as changed even if the device is
    // the same.
    if (was.link != now.link)
        return false;
    if (was.link && (was.linkDev != now.linkDev || was.linkIno != now.linkIno || was.linkCtimeNs != now.linkCtimeNs))
        return false;
    // A device that is gone for the moment does not count as a change; a different device number
    // does.
    return !now.valid || now.rdev == was.rdev;
}

void SerialMakeTermios(const SerialSettings& s, termios* tp)
{
    termios& t = *tp;
    ::cfmakeraw(&t);
    // cfmakeraw leaves some of these bits alone, IXOFF and INPCK among them, so they are cleared
    // here; otherwise flow control or parity checking left by an earlier user would survive.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // INPCK turns the check on and IGNPAR discards the bytes that fail it. With both off, a byte
    // with bad parity is delivered like any other.
    if (s.parity != 0 && s.dropParityErrors)
        t.c_iflag |= INPCK | IGNPAR;
    if (s.stopBits != 0)
        t.c_cflag |= CSTOPB; // one and a half is sent as two
    // CLOCAL ignores the modem status lines, so a missing carrier neither blocks nor hangs up the
    // port; CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once with what is queued, even if that is nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, const SerialSettings& s, SerialOpenError* err, int* errnoOut)
{
    // An open port is given up first, so a failed Open leaves the object closed, not on its former
    // device. Device() still tells of the last success.
    Close();
    auto fail = [&](SerialOpenError e, int code) {
        if (err)
            *err = e;
        if (errnoOut)
            *errnoOut = code;
        return false;
    };
    if (path.empty())
        return fail(SerialOpenError::NotFound, ENOENT);
    SerialDeviceId id = SerialIdentify(path);
    // Refuse anything but a character device before opening it: opening a FIFO or a
    // disk has effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(SerialOpenError::NotFound, errno);
    if (!S_ISCHR(st.st_mode))
        return fail(SerialOpenError::NotCharDevice, ENOTTY);
    // O_NONBLOCK keeps the open itself from waiting for a carrier and makes later transfers return
    // at once; O_NOCTTY keeps the port from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        NoteDescriptorShortage();
    if (fd < 0)
        return fail(errno == EBUSY ? SerialOpenError::Busy : SerialOpenError::Failed, errno);
    // Checked again on the descriptor, because the name may have been pointed elsewhere between
    // stat and open.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return fail(SerialOpenError::NotCharDevice, ENOTTY);
    }
    // The device really opened, should the name have changed since it was looked at.
    id.valid = true;
    id.rdev = st.st_rdev;
    id.pty = SerialIsPtySlave(st.st_rdev);
    if (id.device.empty())
        id.device = path;
    if (!::isatty(fd)) {
        // Saved first, since close may change errno.
        const int e = errno;
        ::close(fd);
        return fail(SerialOpenError::NotTerminal, e ? e : ENOTTY);
    }
    // From here further opens of the device fail with EBUSY, reported as Busy above, unless the
    // opener is privileged.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(SerialOpenError::Failed, e);
    }
    // Set before Apply, which works on m_fd. From here a failure must go through Close, which also
    // lifts the exclusive flag.
    m_fd = fd;
    if (!Apply(s)) {
        const int e = errno;
        Close();
        return fail(SerialOpenError::Settings, e);
    }
    m_device = std::move(id);
    if (err)
        *err = SerialOpenError::None;
    if (errnoOut)
        *errnoOut = 0;
    return true;
}

void SerialPort::Close()
{
    // Makes repeated calls harmless, such as the one from the destructor after an explicit Close.
    if (m_fd < 0)
        return;
    // Let the next open through: the exclusive flag outlives us while others hold the tty.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

bool SerialPort::Apply(const SerialSettings& s)
{
    if (m_fd < 0)
        return false;
    termios t {};
    if (::tcgetattr(m_fd, &t) != 0)
        return false;
    // Built on the port's present termios, so what the settings do not cover is kept.
    SerialMakeTermios(s, &t);
    const speed_t sp = StandardSpeed(s.baud);
    if (sp != 0) {
        // A termios2 rate set before leaves the input rate bits at "other": clear them,
        // or the receiver would stay at the old rate (0 = same as the output).
        t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
        ::cfsetispeed(&t, sp);
        ::cfsetospeed(&t, sp);
    }
    // For a rate outside the table this sets the framing with the old rate still in t. The
    // termios2 call has to come second: it rereads the port and replaces just the rate, which this
    // call would otherwise overwrite.
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return false;
    if (sp == 0 && !SerialSetBaudOther(m_fd, s.baud))
        return false;
    // Reached only when each step was accepted, so SetBaud and CharTimeUs go on with the former
    // settings after a refusal.
    m_settings = s;
    return true;
}

bool SerialPort::SetBaud(int baud)
{
    if (baud <= 0)
        return false;
    // The whole set is applied again with one field changed, so framing and parity stay as last
    // accepted.
    SerialSettings s = m_settings;
    s.baud = baud;
    return Apply(s);
}

int SerialPort::GetBaud() const { return m_fd < 0 ? 0 : SerialGetBaudOther(m_fd); }

int SerialPort::InQueue() const
{
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

int SerialPort::OutQueue() const
{
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &n) != 0)
        return -1;
    return n;
}

bool SerialPort::PurgeInput() { return m_fd >= 0 && ::tcflush(m_fd, TCIFLUSH) == 0; }
bool SerialPort::PurgeOutput() { return m_fd >= 0 && ::tcflush(m_fd, TCOFLUSH) == 0; }

long SerialPort::ReadSome(void* buf, size_t n)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t r = ::read(m_fd, buf, n);
        if (r > 0)
            return static_cast<long>(r);
        if (r == 0)
            return 0; // nothing queued (VMIN 0)
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

long SerialPort::WriteSome(const void* buf, size_t n)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t r = ::write(m_fd, buf, n);
        // May be less than n when the output queue fills up; the caller has to go on from that
        // offset.
        if (r >= 0)
            return static_cast<long>(r);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

SerialWait SerialPort::WaitReadable(int64_t timeoutMs, int abortFd) const
{
    if (m_fd < 0)
        return SerialWait::Error;
    return PollFor(m_fd, POLLIN, timeoutMs, abortFd);
}

SerialWait SerialPort::WaitWritable(int64_t timeoutMs, int abortFd) const
{
    if (m_fd < 0)
        return SerialWait::Error;
    return PollFor(m_fd, POLLOUT, timeoutMs, abortFd);
}

namespace {

// Until the port's output queue is empty (true) or timeoutMs has passed, an error or
// pause(ms) says the wait was aborted (false). The slices are about the time the queued
// characters need, at most 10 ms.
template <class Pause>
bool DrainWith(const SerialPort& port, int64_t timeoutMs, Pause pause)
{
    const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int q = port.OutQueue();
        // Looked at before the deadline, so a timeout of 0 still succeeds when the queue is
        // already empty.
        if (q == 0)
            return true;
        if (q < 0)
            return false;
        const int64_t left = deadline - NowMs();
        // Leaves at least 1 ms below, which keeps the upper bound of the clamp from falling under
        // its lower bound.
        if (left <= 0)
            return false;
        // At 9600 baud with 8 data bits, no parity and one stop bit a character takes 1042 us: 4
        // queued give a slice of 4 ms, 100 would give 104 and are cut to 10. With 3 ms left
        // neither sleeps longer than 3.
        if (!pause(std::clamp<int64_t>((port.CharTimeUs() * q) / 1000, 1, std::min<int64_t>(10, left))))
            return false;
    }
}

} // namespace

bool SerialPort::WaitDrained(int64_t timeoutMs, int abortFd) const
{
    if (m_fd < 0)
        return false;
    // abortFd is captured by reference so that setting it to -1 lasts for the following slices.
    return DrainWith(*this, timeoutMs, [&abortFd](int64_t slice) {
        pollfd p{abortFd, POLLIN, 0};
        // With a count of 0 poll is a plain sleep. A signal merely ends the slice early, and the
        // queue is looked at again.
        const int n = ::poll(&p, abortFd >= 0 ? 1 : 0, static_cast<int>(slice));
        if (n > 0 && (p.revents & POLLIN))
            return false;
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            abortFd = -1; // broken: sleep the slices without it
        return true;
    });
}

SerialWait SerialPort::WaitReadable(int64_t timeoutMs, Event* abort) const
{
    if (m_fd < 0)
        return SerialWait::Error;
    return PollFor(m_fd, POLLIN, timeoutMs, abort);
}

SerialWait SerialPort::WaitWritable(int64_t timeoutMs, Event* abort) const
{
    if (m_fd < 0)
        return SerialWait::Error;
    return PollFor(m_fd, POLLOUT, timeoutMs, abort);
}

bool SerialPort::WaitDrained(int64_t timeoutMs, Event* abort) const
{
    if (m_fd < 0)
        return false;
    return DrainWith(*this, timeoutMs, [abort](int64_t slice) {
        Event* list[1] = {abort};
        // 0 is the index of the abort event; a slice that just runs out gives another value and
        // the drain goes on.
        return WaitForAny(list, abort ? 1 : 0, slice) != 0;
    });
}

int64_t SerialPort::CharTimeUs() const
{
    // The fallback keeps the division below from meeting a zero rate.
    const int baud = m_settings.baud > 0 ? m_settings.baud : 9600;
    // Start bit, data bits, parity bit and stop bits; one and a half stop bits count as 2, as they
    // are sent.
    const int bits = 1 + m_settings.dataBits + (m_settings.parity ? 1 : 0) + (m_settings.stopBits ? 2 : 1);
    // Rounded up: 10 bits at 9600 baud are 1041.67 us and give 1042.
    return (static_cast<int64_t>(bits) * 1000000 + baud - 1) / baud;
}

} // namespace plat
