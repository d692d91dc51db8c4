// A terminal device opened raw for a line: termios settings (termios2 for rates
// outside the table), exclusive open, non-blocking I/O with poll() waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct termios;

namespace plat {

class Event;

struct SerialSettings
{
    int baud = 9600;
    int dataBits = 8;  // 5..8
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half (sent as two), 2 two
    bool dropParityErrors = false; // INPCK|IGNPAR: bytes with bad parity never arrive
};

enum class SerialOpenError { None, NotFound, NotCharDevice, NotTerminal, Busy, Settings, Failed };
const char* SerialOpenErrorText(SerialOpenError e);

// What a port's name led to when it was opened: the device, and the name itself when it
// is a symlink, so a later reopen can tell a link made anew from one left behind.
struct SerialDeviceId
{
    bool valid = false;          // the name led to a character device
    unsigned long long rdev = 0; // that device's number
    bool pty = false;            // a pseudo-terminal's slave, whose number the kernel hands on
    bool link = false;           // the name is a symlink
    unsigned long long linkDev = 0, linkIno = 0;
    long long linkCtimeNs = 0;
    std::string device;          // the path the name resolves to
};
// The device and link behind path now.
SerialDeviceId SerialIdentify(const std::string& path);
// A character device number of a pseudo-terminal's slave (Unix98 or legacy).
bool SerialIsPtySlave(unsigned long long rdev);
// True when now is the very link of was (not made anew), or the same plain name, and
// leads to the same device or to none.
bool SerialSameLinkAndDevice(const SerialDeviceId& was, const SerialDeviceId& now);

// Result of a wait.
enum class SerialWait { Ready, Timeout, Aborted, Error };

class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens only a character device that is a terminal (O_NOCTTY, O_CLOEXEC, TIOCEXCL),
    // raw, no flow control, CLOCAL|CREAD. errnoOut gets errno of the failing call.
    bool Open(const std::string& path, const SerialSettings& s, SerialOpenError* err = nullptr,
              int* errnoOut = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // What the last successful Open found behind its name (kept after Close).
    const SerialDeviceId& Device() const { return m_device; }

    bool Apply(const SerialSettings& s);
    bool SetBaud(int baud);
    // The output rate as the port has it, 0 on error.
    int GetBaud() const;

    int InQueue() const;  // bytes received and not read, -1 on error
    int OutQueue() const; // bytes not yet sent, -1 on error
    bool PurgeInput();
    bool PurgeOutput();

    // Non-blocking transfers: bytes moved, 0 when nothing could move now, -1 on error.
    long ReadSome(void* buf, size_t n);
    long WriteSome(const void* buf, size_t n);
    // Waits for input (or output space) up to timeoutMs; abortFd (-1 none) is polled,
    // never read. Error covers a hang-up.
    SerialWait WaitReadable(int64_t timeoutMs, int abortFd) const;
    SerialWait WaitWritable(int64_t timeoutMs, int abortFd) const;
    // Waits until the output queue is empty, polling it; false on time-out or abort.
    bool WaitDrained(int64_t timeoutMs, int abortFd) const;
    // The same with a manual-reset abort event (null none), seen, never consumed; it
    // costs no descriptor of its own.
    SerialWait WaitReadable(int64_t timeoutMs, Event* abort) const;
    SerialWait WaitWritable(int64_t timeoutMs, Event* abort) const;
    bool WaitDrained(int64_t timeoutMs, Event* abort) const;
    // Time on the wire of one character at the current settings, in microseconds.
    int64_t CharTimeUs() const;

private:
    int m_fd = -1;
    SerialSettings m_settings;
    SerialDeviceId m_device;
};

// The raw termios a port gets for these settings (the rate aside), from its current one.
// A pty keeps only some of it: its driver forces CS8 and clears PARENB.
void SerialMakeTermios(const SerialSettings& s, struct termios* t);

// termios2 helpers (their own translation unit: asm/termbits.h clashes with termios.h).
bool SerialSetBaudOther(int fd, int baud);
int SerialGetBaudOther(int fd);

} // namespace plat
