// A pseudo-terminal pair: the console opens Path() like a serial port, the test (or a
// simulator) plays the device on the master side. Both ends start raw.
// A pty carries bytes and time-outs only: no baud pacing, parity or modem lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct termios;

namespace kit {

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsValid() const { return m_master >= 0; }
    // The name a port opens: a link to the slave in the test's own folder, made for this
    // pty alone and removed before it closes. The kernel hands a freed /dev/pts number to
    // the next pty anyone opens, so a line left running on the number would talk to a
    // stranger; on the link it finds nothing. The slave's own path where there is no
    // test folder (benches, tools).
    const std::string& Path() const { return m_link.empty() ? m_slavePath : m_link; }
    // The kernel's /dev/pts/N: for what looks at the device itself, never for a port.
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    // Our own slave descriptor, held open so the master never sees a hang-up.
    int SlaveFd() const { return m_slave; }

    // Device side: bytes to the console.
    bool MasterWrite(const void* data, size_t n);
    bool MasterWrite(const std::vector<uint8_t>& data) { return MasterWrite(data.data(), data.size()); }
    // Device side: reads until n bytes arrived or timeoutMs passed (real time).
    std::vector<uint8_t> MasterRead(size_t n, int timeoutMs);
    // Everything that arrives until the line has been quiet for quietMs.
    std::vector<uint8_t> MasterDrain(int quietMs);

    // Hangs the line up under the console: its reads then fail.
    void CloseMaster();

    // The settings the console gave the port, read back with tcgetattr.
    bool GetSlaveAttr(struct termios* out) const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_link;
};

// A device that is pulled and put back under one port name: the name is a symlink to
// the current pty's slave. Pull hangs the console's port up (the master closes) and
// removes the name; PutBack makes a fresh pty and points the name at it again.
class ReplugPty
{
public:
    explicit ReplugPty(std::string linkPath);
    ~ReplugPty();
    ReplugPty(const ReplugPty&) = delete;
    ReplugPty& operator=(const ReplugPty&) = delete;

    bool IsValid() const { return m_pty && m_pty->IsValid(); }
    const std::string& Path() const { return m_link; }
    // The pty behind the name now; null while pulled.
    PtyPair* Pty() { return m_pty.get(); }
    void Pull();
    bool PutBack();

private:
    std::string m_link;
    std::unique_ptr<PtyPair> m_pty;
};

// The ends of CConnectionRS232::Reopen's lines for a port lost, back, and opened late,
// for counting them. A port's name there can be a path in a temporary folder, whose
// random part could hold "lost" or "back"; it holds no space.
inline constexpr const char* kPortLost = " lost; reopened every ";
inline constexpr const char* kPortBack = " back\r\n";
inline constexpr const char* kPortOpened = " opened\r\n";

// Writes all of data to a non-blocking descriptor, waiting while it is full; false on
// an error or when kEventuallyMs pass. Shared by the pty's master side and the
// simulators.
bool WriteAllWithin(int fd, const uint8_t* data, size_t n, int pollMs = 5);

// Real monotonic milliseconds: the kit's own waits run on kernel time.
int64_t KitNowMs();

// Polls until the condition holds or the time passes; its last value. For what a line
// thread does just after the bytes a test waits for have gone out.
bool EventuallyWithin(int ms, const std::function<bool()>& condition);

} // namespace kit
