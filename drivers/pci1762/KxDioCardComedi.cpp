/*
 * Drives a real board through comedilib when OVRA_HAVE_COMEDI is defined, and otherwise supplies
 * stubs that find no board. Open looks up the device node and the two subdevices and issues a
 * handle, which the other operations compare with the stored one before touching the device. Input
 * events come from polling: EnableEvent stores the current levels and CheckEvent waits until they
 * differ. Failures of comedilib keep their text in m_impl for ErrorText. No lock guards this
 * state, so calls on one card must not overlap.
 */
#include "drivers/pci1762/KxDioCard.h"

#include "platform/Clock.h"
#include "core/base/KxLogger.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(OVRA_HAVE_COMEDI)
#include <comedilib.h>

KX_BUILD_STAMP();
#endif

// Holds the comedilib device pointer out of the header, so users of the class need no comedilib
// headers.
struct CKxDioCardComedi::Impl
{
#if defined(OVRA_HAVE_COMEDI)
    comedi_t* dev = nullptr;
#endif
    int diSub = -1;
    int doSub = -1;
    DWORD handle = 0;
    int eventsEnabled = 0;
    // The levels that CheckEvent compares with; a difference is an event.
    WORD lastInputs = 0;
    std::string lastError;

    // Handle 0 is refused explicitly, because the stored handle is also 0 while no board is open.
    bool Owns(DWORD h) const { return h != 0 && h == handle; }
};

CKxDioCardComedi::CKxDioCardComedi() : m_impl(std::make_unique<Impl>()) {}

CKxDioCardComedi::~CKxDioCardComedi()
{
    // Closes a board that its user left open. Without comedilib the handle stays 0 and nothing is
    // done.
    if (m_impl->handle != 0)
    {
        DWORD h = m_impl->handle;
        Close(&h);
    }
}

std::string CKxDioCardComedi::DevicePath(int deviceNumber)
{
    return "/dev/comedi" + std::to_string(deviceNumber);
}

bool CKxDioCardComedi::IsAvailable()
{
#if defined(OVRA_HAVE_COMEDI)
    return true;
#else
    return false;
#endif
}

std::string CKxDioCardComedi::ErrorText(int code)
{
    // kErrIo covers many causes, so the stored text is preferred for it. That text belongs to the
    // latest failure and must be fetched before another call fails.
    if (code == kErrIo && !m_impl->lastError.empty())
        return m_impl->lastError;
    return CommonText(code);
}

#if defined(OVRA_HAVE_COMEDI)

namespace {

// Must directly follow the failing call, since comedi_errno reports the most recent comedilib
// error.
int Fail(std::string& lastError)
{
    lastError = comedi_strerror(comedi_errno());
    return CKxDioCard::kErrIo;
}

// One 8-bit port of a subdevice.
int ReadPort(comedi_t* dev, int sub, int port, WORD* value, std::string& lastError)
{
    if ((port != 0 && port != 1) || !value)
        return CKxDioCard::kErrBadArgument;
    unsigned int bits = 0;
    // The write mask 0 makes this a pure read. The base channel is port * 8, so for port 1 channel
    // 8 arrives in bit 0.
    if (comedi_dio_bitfield2(dev, static_cast<unsigned>(sub), 0, &bits, static_cast<unsigned>(port * 8)) < 0)
        return Fail(lastError);
    *value = static_cast<WORD>(bits & 0xFF);
    return 0;
}

} // namespace

int CKxDioCardComedi::Open(int deviceNumber, DWORD* handle)
{
    if (!handle || deviceNumber < 0)
        return kErrBadArgument;
    // One object holds one board, so opening again first closes the previous one.
    if (m_impl->handle != 0)
    {
        DWORD h = m_impl->handle;
        Close(&h);
    }
    // Only a board whose node exists is touched; without one the card is simply absent.
    std::string path = DevicePath(deviceNumber);
    if (access(path.c_str(), F_OK) != 0)
        return kErrNoDevice;
    comedi_t* dev = comedi_open(path.c_str());
    if (!dev)
        return Fail(m_impl->lastError);
    int diSub = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_DI, 0);
    int doSub = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_DO, 0);
    // A board without a pure input or output subdevice can still serve through its first
    // bidirectional one, found by the same search with COMEDI_SUBD_DIO.
    if (diSub < 0)
        diSub = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_DIO, 0);
    if (doSub < 0)
        doSub = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_DIO, 0);
    if (diSub < 0 || doSub < 0)
    {
        // No comedilib call reported an error text for this case, so one is stored by hand.
        // Returning kErrIo makes ErrorText deliver it.
        m_impl->lastError = "board has no digital input and output subdevices";
        comedi_close(dev);
        return kErrIo;
    }
    // The members are set after the checks have passed, so a failed Open leaves the object closed.
    m_impl->dev = dev;
    m_impl->diSub = diSub;
    m_impl->doSub = doSub;
    m_impl->eventsEnabled = 0;
    // Board 2 gets 0x21762. The handle is a token for Owns and not a pointer or a file descriptor.
    m_impl->handle = 0x1762u + static_cast<DWORD>(deviceNumber & 0xFF) * 0x10000u;
    *handle = m_impl->handle;
    return 0;
}

int CKxDioCardComedi::Close(DWORD* handle)
{
    if (!handle || !m_impl->Owns(*handle))
        return kErrBadHandle;
    // The state is cleared even when comedi_close fails, so the device pointer is not used again.
    // The error is still returned.
    int rc = comedi_close(m_impl->dev) < 0 ? Fail(m_impl->lastError) : 0;
    m_impl->dev = nullptr;
    m_impl->handle = 0;
    m_impl->eventsEnabled = 0;
    *handle = 0;
    return rc;
}

int CKxDioCardComedi::EnableEvent(DWORD handle, int /*type*/, int enabled, int /*count*/)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    if (enabled)
    {
        // Change-of-state interrupts are not offered by every kernel driver; changes
        // are found against the levels seen when events were enabled.
        unsigned int bits = 0;
        // Reads all 16 channels from channel 0 as the baseline. If the read fails, eventsEnabled
        // keeps its earlier value.
        if (comedi_dio_bitfield2(m_impl->dev, static_cast<unsigned>(m_impl->diSub), 0, &bits, 0) < 0)
            return Fail(m_impl->lastError);
        m_impl->lastInputs = static_cast<WORD>(bits & 0xFFFF);
    }
    m_impl->eventsEnabled = enabled ? 1 : 0;
    return 0;
}

int CKxDioCardComedi::CheckEvent(DWORD handle, WORD* type, int ms)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    if (!m_impl->eventsEnabled)
        return kErrNotEnabled;
    // A negative time counts as 0. The inputs are still read once before the time is checked, so a
    // call with 0 is a plain poll.
    const int64_t end = plat::GetClock().MonotonicMs() + (ms > 0 ? ms : 0);
    for (;;)
    {
        unsigned int bits = 0;
        if (comedi_dio_bitfield2(m_impl->dev, static_cast<unsigned>(m_impl->diSub), 0, &bits, 0) < 0)
            return Fail(m_impl->lastError);
        WORD now = static_cast<WORD>(bits & 0xFFFF);
        // The baseline survives between calls, so a change made while nobody was waiting is found
        // by the next call. With 0x0001 stored and 0x0003 read, an event is reported and 0x0003
        // becomes the new baseline. An input that changes and returns between two reads goes
        // unnoticed.
        if (now != m_impl->lastInputs)
        {
            m_impl->lastInputs = now;
            if (type)
                *type = 1;
            return 0;
        }
        if (plat::GetClock().MonotonicMs() >= end)
            return kErrTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int CKxDioCardComedi::WriteBit(DWORD handle, int port, int bit, int state)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    if ((port != 0 && port != 1) || bit < 0 || bit > 7)
        return kErrBadArgument;
    // Port 1, bit 3 is channel 11 of the output subdevice.
    unsigned chan = static_cast<unsigned>(port * 8 + bit);
    if (comedi_dio_write(m_impl->dev, static_cast<unsigned>(m_impl->doSub), chan, state ? 1u : 0u) < 0)
        return Fail(m_impl->lastError);
    return 0;
}

int CKxDioCardComedi::WritePort(DWORD handle, int port, int mask, int state)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    if (port != 0 && port != 1)
        return kErrBadArgument;
    // comedilib also writes the levels it reads back into this variable, so it has to be a local
    // copy.
    unsigned int bits = static_cast<unsigned>(state & 0xFF);
    // The mask is relative to the base channel: for port 1, mask 0x01 addresses channel 8.
    // Channels outside the mask are not written.
    if (comedi_dio_bitfield2(m_impl->dev, static_cast<unsigned>(m_impl->doSub), static_cast<unsigned>(mask & 0xFF),
                             &bits, static_cast<unsigned>(port * 8)) < 0)
        return Fail(m_impl->lastError);
    return 0;
}

int CKxDioCardComedi::ReadOutputPort(DWORD handle, int port, WORD* value)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    // Reads the output subdevice with a zero write mask, so asking for the relay states does not
    // switch them.
    return ReadPort(m_impl->dev, m_impl->doSub, port, value, m_impl->lastError);
}

int CKxDioCardComedi::ReadInputPort(DWORD handle, int port, WORD* value)
{
    if (!m_impl->Owns(handle))
        return kErrBadHandle;
    return ReadPort(m_impl->dev, m_impl->diSub, port, value, m_impl->lastError);
}

#else // built without comedilib: no board is ever found

// Open never succeeds in this build, so no valid handle exists and the remaining operations answer
// kErrBadHandle.
int CKxDioCardComedi::Open(int, DWORD*) { return kErrNoDevice; }
int CKxDioCardComedi::Close(DWORD*) { return kErrBadHandle; }
int CKxDioCardComedi::EnableEvent(DWORD, int, int, int) { return kErrBadHandle; }
int CKxDioCardComedi::CheckEvent(DWORD, WORD*, int) { return kErrBadHandle; }
int CKxDioCardComedi::WriteBit(DWORD, int, int, int) { return kErrBadHandle; }
int CKxDioCardComedi::WritePort(DWORD, int, int, int) { return kErrBadHandle; }
int CKxDioCardComedi::ReadOutputPort(DWORD, int, WORD*) { return kErrBadHandle; }
int CKxDioCardComedi::ReadInputPort(DWORD, int, WORD*) { return kErrBadHandle; }

#endif
