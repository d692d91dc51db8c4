// The serial port under every line: timed reads and writes, the modem output lines,
// and the RS-485 form that keys its transmitter around each write.
#pragma once

#include "platform/Event.h"
#include "platform/ModemLines.h"
#include "platform/SerialPort.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Parity and stop-bit values as the setup file stores them.
enum : int { KX_NOPARITY = 0, KX_ODDPARITY = 1, KX_EVENPARITY = 2, KX_MARKPARITY = 3, KX_SPACEPARITY = 4 };
enum : int { KX_ONESTOPBIT = 0, KX_ONE5STOPBITS = 1, KX_TWOSTOPBITS = 2 };
// Modem input bits of GetModemStatus.
enum : DWORD { KX_MS_CTS_ON = 0x10, KX_MS_DSR_ON = 0x20, KX_MS_RING_ON = 0x40, KX_MS_RLSD_ON = 0x80 };

// "COMn" names map through section "PORTS" of the logger's ini file (COM1=/dev/ttyUSB0);
// a COMn without an entry is /dev/ttyS(n-1); an absolute path is taken as it is.
// Returns "" for a name that maps to nothing.
std::string KxResolvePortName(const char* name);
// Ini file of the map; "" (the default) uses the logger's ini file.
void KxSetPortMapFile(const std::string& iniPath);

class CConnectionRS232
{
public:
    CConnectionRS232();
    virtual ~CConnectionRS232();
    CConnectionRS232(const CConnectionRS232&) = delete;
    CConnectionRS232& operator=(const CConnectionRS232&) = delete;

    // Closes first, stores the settings and opens the port. Only a terminal device is
    // opened; DTR and RTS are dropped right after opening. 1/0.
    int Open(const char* port, int baud, int dataBits, int parity, int stopBits, int inQueue, int outQueue);
    // (Re)opens the port from the stored settings.
    int Create();
    // Closes the port; a lost port is no longer watched.
    void Close();
    virtual int IsOpen() const { return m_port.IsOpen() ? 1 : 0; }

    // Bytes read (0..count): returns once count bytes arrived or the time-out passed.
    virtual int Read(BYTE* buffer, int count, int timeoutMs);
    // Bytes written, 0 on failure; earlier output still queued is dropped first, and
    // it returns once the last byte has left (or the time-out passed: 0).
    virtual int Write(const BYTE* buffer, int length, int timeoutMs);
    virtual int SetRTS(int on);
    virtual int SetDTR(int on);
    // Drops input not read yet (a master does it before each request). 1/0.
    virtual int PurgeInput();
    // Waits until the output has drained; 0 when closed.
    virtual int Flush();
    // KX_MS_* bits of the modem inputs; 0 when they cannot be read.
    virtual int GetModemStatus(DWORD* status);

    // Changes the live rate and the stored one, so a reopen keeps it. 1/0.
    virtual int SetBaudRate(int baud);
    int GetBaudRate() const { return m_nBaudRate; }
    int GetDataBits() const { return m_nDataBits; }
    int GetParity() const { return m_nParity; }
    int GetStopBits() const { return m_nStopBits; }
    const char* GetPortName() const { return m_szPort; }
    const std::string& GetDevicePath() const { return m_devicePath; }
    int GetFd() const { return m_port.Fd(); }

    // A port that failed and could not be reopened at once is lost: it is closed, logged
    // once, and every read or write tries to reopen it from the stored settings when its
    // turn has come (the pace), quietly, until it opens; then it is logged back.
    // A pseudo-terminal that hung up is not reopened by its number, which the kernel hands
    // to the next terminal opened: only a link to it that has been made anew (or now leads
    // to another device), or a name that now maps elsewhere, is followed.
    // The listener hears 0 when the port is lost and 1 when it is back, on the thread
    // that reads and writes; set it before that thread starts.
    void SetStateListener(std::function<void(int up)> listener) { m_listener = std::move(listener); }
    void SetReopenPaceMs(int64_t ms) { m_nPaceMs.store(ms > 0 ? ms : kReopenPaceMs); }
    int64_t GetReopenPaceMs() const { return m_nPaceMs.load(); }
    bool IsLost() const { return m_bLost.load(); }
    // Reopens tried while the port was lost.
    int64_t GetReopenTries() const { return m_nTries.load(); }
    // After a failure: reopens at once; when that fails the port is lost. 1 when open.
    int Reopen();
    // A lost port: reopens when its turn has come. 1 when the port is open.
    int Revive();
    // A lost port: waits for its next turn (no longer than ms, ended by the abort
    // event), then Revive. 1 when the port is open.
    int WaitRevive(int64_t ms);
    // An idle owner's look at its port, without a read or a write: a hang-up is found
    // (reopened, else lost) and a lost port gets its turn. 1 when the port is open.
    int Watch();
    // After a failed Open (a device not there yet, an adapter that enumerates late): the
    // port is watched like a lost one, tried from the stored settings at the pace, and
    // logged once when it opens; the listener hears 1 then. 0 when it is not watched: the
    // port refused its settings or is no terminal (waiting mends neither), or it is open.
    // Before the thread starts.
    int WatchMissing();
    static constexpr int64_t kReopenPaceMs = 1000;

    // Every wait of a read or write also ends when this event is set (the line's stop
    // event, manual reset); it is only looked at, never consumed. Null = none.
    void SetAbortEvent(plat::Event* abort) { m_pAbort = abort; }
    // Test seam: modem lines other than the port's own (null restores them). Not owned.
    void SetModemLines(plat::ModemLines* lines) { m_pLinesOverride = lines; }

protected:
    virtual int CommRead(BYTE* buffer, int count, int timeoutMs);
    virtual int CommWrite(const BYTE* buffer, int length, int timeoutMs);
    // RTS raised for the write and dropped after the drain, also when it failed.
    int KeyedWrite(const BYTE* buffer, int length, int timeoutMs);
    // Hook after every successful (re)open.
    virtual void OnOpened() {}
    plat::ModemLines* Lines();
    plat::SerialSettings Settings() const;

    plat::SerialPort m_port;
    plat::TtyModemLines m_ttyLines;
    plat::ModemLines* m_pLinesOverride = nullptr;
    plat::Event* m_pAbort = nullptr;
    char m_szPort[260] = {};
    std::string m_devicePath;
    int m_nBaudRate = 9600;
    int m_nDataBits = 8;
    int m_nParity = KX_NOPARITY;
    int m_nStopBits = KX_ONESTOPBIT;
    int m_nInQueue = 0;
    int m_nOutQueue = 0;
    int64_t m_nNextTryMs = 0; // a lost port is reopened no sooner than this
    bool m_bModemLines = true; // false when the last open found no RTS/DTR to switch
    bool m_bRefused = false;   // the last open was refused: bad settings, or no terminal there
    bool m_bMissing = false;   // watched since a failed Open, never open since
    plat::SerialDeviceId m_opened; // what the name led to at the last open
    std::string m_openedPath;      // the name's device path then
    bool m_bPtyClosed = false;     // the pseudo-terminal opened last has hung up
    bool m_bStaleTold = false;     // a link left on its closed number was logged

private:
    int CreatePort(bool quiet);
    // Before the port closes: notes whether it is a pseudo-terminal that hung up.
    void NoteHangUp();
    // After a pseudo-terminal hung up: false while the name still leads to its number.
    bool MayFollowClosedPty();
    // Closes the port and watches it (logged and heard once).
    void Lose();
    // A watched port opened again: logged ("opened" when it was missing, else "back")
    // and heard once.
    void Found();
    // Waits ms (real time) or until the abort; false when aborted.
    bool WaitOrAbort(int64_t ms);
    void DropReadAhead();
    int TakeReadAhead(BYTE* buffer, int count);
    long ReadFromPort(BYTE* buffer, int count);

    // Bytes read from the port beyond what a read asked for, served first by the next.
    BYTE m_ahead[128] = {};
    int m_nAheadPos = 0;
    int m_nAheadCount = 0;
    bool m_bOutputEmpty = false; // our last write drained, or its output was purged
    bool m_bAnswerDue = false;   // a write just ended: the next read waits before reading
    std::function<void(int)> m_listener;
    std::atomic<bool> m_bLost{false};
    std::atomic<int64_t> m_nPaceMs{kReopenPaceMs};
    std::atomic<int64_t> m_nTries{0};
};

// Half-duplex: the kernel's RS-485 mode keys the transmitter where the driver has it;
// otherwise RTS is raised for the write and dropped after the drain, also on failure.
class CConnectionRS485 : public CConnectionRS232
{
public:
    int Write(const BYTE* buffer, int length, int timeoutMs) override;
    bool HasKernelRs485() const { return m_bKernelRs485; }

protected:
    void OnOpened() override;

private:
    bool m_bKernelRs485 = false;
};
