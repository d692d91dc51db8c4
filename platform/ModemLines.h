// The modem control lines of a port behind a small interface, so that drivers can be
// tested without hardware (a pty refuses the TIOCM* calls).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace plat {

enum : unsigned {
    kLineDTR = 0x01, // outputs
    kLineRTS = 0x02,
    kLineCTS = 0x10, // inputs
    kLineDSR = 0x20,
    kLineRI = 0x40,
    kLineDCD = 0x80,
};

class ModemLines
{
public:
    virtual ~ModemLines() = default;
    // All kLine* bits as they are now.
    virtual bool Get(unsigned* bits) = 0;
    virtual bool Raise(unsigned bits) = 0; // TIOCMBIS
    virtual bool Drop(unsigned bits) = 0;  // TIOCMBIC
    // The kernel's RS-485 mode with RTS raised while sending; false when unsupported.
    virtual bool EnableRs485(bool on) { (void)on; return false; }
    // Test journals record the line's steps beside the line changes.
    virtual void Note(const char* step) { (void)step; }
};

class TtyModemLines final : public ModemLines
{
public:
    explicit TtyModemLines(int fd = -1) : m_fd(fd) {}
    void SetFd(int fd) { m_fd = fd; }
    bool Get(unsigned* bits) override;
    bool Raise(unsigned bits) override;
    bool Drop(unsigned bits) override;
    bool EnableRs485(bool on) override;

private:
    int m_fd;
};

// Records every change as "RTS on", "RTS off", "DTR on", "DTR off" and every Note.
// Inputs are set by the test. Thread-safe.
class FakeModemLines final : public ModemLines
{
public:
    bool Get(unsigned* bits) override;
    bool Raise(unsigned bits) override;
    bool Drop(unsigned bits) override;
    bool EnableRs485(bool on) override;
    void Note(const char* step) override;

    void SetInputs(unsigned bits);     // kLineCTS | kLineDSR | kLineRI | kLineDCD
    void SetFailing(bool fail);        // every call fails
    void SetRs485Supported(bool yes);  // EnableRs485 succeeds
    unsigned Outputs() const;
    std::vector<std::string> Journal() const;
    void ClearJournal();

private:
    mutable std::mutex m_mutex;
    unsigned m_outputs = 0;
    unsigned m_inputs = 0;
    bool m_fail = false;
    bool m_rs485 = false;
    bool m_rs485On = false;
    std::vector<std::string> m_journal;
};

} // namespace plat
