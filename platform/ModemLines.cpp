/*
 * Gives modem line control two forms: one on a serial descriptor, one in memory. TtyModemLines
 * maps the kLine bits to the kernel's TIOCM bits and issues one ioctl per line call, returning
 * false for a negative descriptor or a refused request. FakeModemLines keeps outputs and inputs
 * apart, joins them in Get and logs successful changes in call order, with its state behind one
 * mutex.
 */
#include "platform/ModemLines.h"

#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace plat {

namespace {

// Only DTR and RTS can be driven from this side, so other bits are dropped; a mask of inputs alone
// becomes 0 and changes no line.
int ToTiocm(unsigned bits)
{
    int m = 0;
    if (bits & kLineDTR) m |= TIOCM_DTR;
    if (bits & kLineRTS) m |= TIOCM_RTS;
    return m;
}

unsigned FromTiocm(int m)
{
    unsigned bits = 0;
    if (m & TIOCM_DTR) bits |= kLineDTR;
    if (m & TIOCM_RTS) bits |= kLineRTS;
    if (m & TIOCM_CTS) bits |= kLineCTS;
    if (m & TIOCM_DSR) bits |= kLineDSR;
    if (m & TIOCM_RI) bits |= kLineRI;
    if (m & TIOCM_CD) bits |= kLineDCD;
    return bits;
}

} // namespace

bool TtyModemLines::Get(unsigned* bits)
{
    int m = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCMGET, &m) != 0)
        return false;
    if (bits)
        *bits = FromTiocm(m);
    return true;
}

bool TtyModemLines::Raise(unsigned bits)
{
    int m = ToTiocm(bits);
    // TIOCMBIS sets just the bits given, so the other lines keep their state without a read first.
    return m_fd >= 0 && ::ioctl(m_fd, TIOCMBIS, &m) == 0;
}

bool TtyModemLines::Drop(unsigned bits)
{
    int m = ToTiocm(bits);
    return m_fd >= 0 && ::ioctl(m_fd, TIOCMBIC, &m) == 0;
}

bool TtyModemLines::EnableRs485(bool on)
{
    if (m_fd < 0)
        return false;
    serial_rs485 conf;
    std::memset(&conf, 0, sizeof conf);
    // Reading first keeps settings not touched here, such as the delays, and fails where the
    // driver has no RS-485 support.
    if (::ioctl(m_fd, TIOCGRS485, &conf) != 0)
        return false;
    if (on) {
        // RTS is on while sending and off afterwards, which frees the shared pair for the other
        // side.
        conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        conf.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
    } else {
        conf.flags &= ~static_cast<__u32>(SER_RS485_ENABLED);
    }
    return ::ioctl(m_fd, TIOCSRS485, &conf) == 0;
}

bool FakeModemLines::Get(unsigned* bits)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_fail)
        return false;
    if (bits)
        *bits = m_outputs | m_inputs;
    return true;
}

bool FakeModemLines::Raise(unsigned bits)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_fail)
        return false;
    m_outputs |= bits & (kLineDTR | kLineRTS);
    // RTS is logged before DTR when both are given, and a line already on is logged again.
    if (bits & kLineRTS) m_journal.emplace_back("RTS on");
    if (bits & kLineDTR) m_journal.emplace_back("DTR on");
    return true;
}

bool FakeModemLines::Drop(unsigned bits)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_fail)
        return false;
    m_outputs &= ~(bits & (kLineDTR | kLineRTS));
    if (bits & kLineRTS) m_journal.emplace_back("RTS off");
    if (bits & kLineDTR) m_journal.emplace_back("DTR off");
    return true;
}

bool FakeModemLines::EnableRs485(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_fail || !m_rs485)
        return false;
    m_rs485On = on;
    m_journal.emplace_back(on ? "RS485 on" : "RS485 off");
    return true;
}

void FakeModemLines::Note(const char* step)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Notes are recorded even while failure is switched on; a null step becomes an empty entry.
    m_journal.emplace_back(step ? step : "");
}

void FakeModemLines::SetInputs(unsigned bits)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Replaces the whole input set; output bits are masked off so they cannot show up as inputs.
    m_inputs = bits & (kLineCTS | kLineDSR | kLineRI | kLineDCD);
}

void FakeModemLines::SetFailing(bool fail)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_fail = fail;
}

void FakeModemLines::SetRs485Supported(bool yes)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_rs485 = yes;
}

unsigned FakeModemLines::Outputs() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_outputs;
}

std::vector<std::string> FakeModemLines::Journal() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_journal;
}

void FakeModemLines::ClearJournal()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Only the log is emptied; line states and switches stay.
    m_journal.clear();
}

} // namespace plat
