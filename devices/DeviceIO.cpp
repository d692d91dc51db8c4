/*
 * Keeps the last known level of each digital pin and fans changes out to the links attached to it,
 * for inputs and outputs alike. Requests go down through a queue, while hardware states come back
 * through SetBit and UpdateOutput, which compare, store and push under the facet's mutex. A pin
 * starts unreported, so its first level is passed on even when it equals the stored 0. Listener
 * pointers are borrowed, so a link that goes first must be detached.
 */
#include "devices/DeviceIO.h"

#include "core/base/KxLogger.h"
#include "devices/DirectIO.h"

#include <algorithm>

KX_BUILD_STAMP();

namespace {

template <class Pins>
bool Exists(const Pins& pins, int pin)
{
    return pin >= 0 && pin < static_cast<int>(pins.size());
}

// The links of every pin lose their device (it goes, or its pins are made anew).
template <class Pins>
void TellGone(const Pins& pins)
{
    // Runs with the facet's mutex held, and std::mutex is not recursive, so OnDeviceGone must not
    // call back into Detach. A link attached to three pins is told three times.
    for (const auto& pin : pins)
        for (auto* l : pin.listeners)
            l->OnDeviceGone();
}

template <class List, class T>
void Remove(List& list, T* item)
{
    // Takes out every matching entry, which matters because Attach does not refuse a listener that
    // is already on the pin.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

CDeviceDI::CDeviceDI()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceDI::CDeviceDI", "%s", "");
}

CDeviceDI::~CDeviceDI()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceDI::~CDeviceDI", "%s", "");
    std::lock_guard<std::mutex> g(m_mutex);
    TellGone(m_pins);
}

int CDeviceDI::CreateInputs(int count)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        TellGone(m_pins);
        // A negative count gives no pins. Listener lists and invert flags go with the old pins, so
        // links must attach again and SetInvert must be repeated.
        m_pins.assign(static_cast<size_t>(std::max(count, 0)), INPUT_INFO{});
    }
    // Pushed after the mutex is released. The result speaks for the read request only: the pins
    // are already replaced even if it is 0.
    return m_inputQueue.Push(DDIEVENT{DDIC_READ_ALL, 0});
}

int CDeviceDI::Attach(CDirectInput* listener, int pin)
{
    if (!listener)
        return 0;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!Exists(m_pins, pin))
        return 0;
    INPUT_INFO& info = m_pins[static_cast<size_t>(pin)];
    info.listeners.push_back(listener);
    // Still under the lock, so no SetBit can slip between joining the list and receiving the
    // stored level.
    if (!info.unreported)
        listener->Push(CDirectInput::DIEVENT{0, Reported(info)});
    return 1;
}

void CDeviceDI::Detach(CDirectInput* listener)
{
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto& pin : m_pins)
        Remove(pin.listeners, listener);
}

void CDeviceDI::SetBit(int pin, int level)
{
    CKxLogger::Log(8, KX_INFO, this, "CDeviceDI::SetBit", "%d %d", pin, level);
    std::lock_guard<std::mutex> g(m_mutex);
    if (!Exists(m_pins, pin))
        return;
    INPUT_INFO& info = m_pins[static_cast<size_t>(pin)];
    // Compares raw levels, before inversion. On an inverted pin a first level of 0 pushes 1, a
    // second 0 is silent, and a following 1 pushes 0.
    if (!info.unreported && info.value == level)
        return;
    info.unreported = 0;
    info.value = level;
    const CDirectInput::DIEVENT ev{0, Reported(info)};
    for (CDirectInput* l : info.listeners)
        l->Push(ev);
}

void CDeviceDI::ReportLost()
{
    CKxLogger::Log(8, KX_INFO, this, "CDeviceDI::ReportLost", "%s", "");
    std::lock_guard<std::mutex> g(m_mutex);
    const CDirectInput::DIEVENT ev{CDirectInput::CODE_LOST, 0};
    for (INPUT_INFO& info : m_pins) {
        // The stored value stays, so GetBit goes on returning the last level read; the flag alone
        // makes the next SetBit report even an unchanged level.
        info.unreported = 1;
        for (CDirectInput* l : info.listeners)
            l->Push(ev);
    }
}

int CDeviceDI::GetBit(int pin) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Gives the raw level, without the inversion links see; a missing pin also reads as 0.
    return Exists(m_pins, pin) ? m_pins[static_cast<size_t>(pin)].value : 0;
}

void CDeviceDI::SetInvert(int pin, int invert)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Pushes nothing: attached links meet the new sense with the next reported level.
    if (Exists(m_pins, pin))
        m_pins[static_cast<size_t>(pin)].invert = invert;
}

int CDeviceDI::GetInputCount() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_pins.size());
}

CDeviceDO::CDeviceDO()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceDO::CDeviceDO", "%s", "");
}

CDeviceDO::~CDeviceDO()
{
    CKxLogger::Log(4, KX_INFO, this, "CDeviceDO::~CDeviceDO", "%s", "");
    std::lock_guard<std::mutex> g(m_mutex);
    TellGone(m_pins);
}

int CDeviceDO::CreateOutputs(int count)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        TellGone(m_pins);
        m_pins.assign(static_cast<size_t>(std::max(count, 0)), OUTPUT_INFO{});
    }
    return m_outputQueue.Push(DDOEVENT{DDOC_READ_ALL, 0, 0});
}

int CDeviceDO::Attach(CDirectOutput* listener, int pin)
{
    if (!listener)
        return 0;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!Exists(m_pins, pin))
        return 0;
    OUTPUT_INFO& info = m_pins[static_cast<size_t>(pin)];
    info.listeners.push_back(listener);
    if (!info.unreported)
        listener->Push(CDirectOutput::DOEVENT{0, info.value});
    return 1;
}

void CDeviceDO::Detach(CDirectOutput* listener)
{
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto& pin : m_pins)
        Remove(pin.listeners, listener);
}

int CDeviceDO::SetSwitch(int value, int pin)
{
    // The pin is not checked here and the stored value does not change; GetOutput shows the new
    // state only after UpdateOutput.
    return m_outputQueue.Push(DDOEVENT{DDOC_SET_SWITCH, value, pin});
}

int CDeviceDO::GetOutput(int pin) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return Exists(m_pins, pin) ? m_pins[static_cast<size_t>(pin)].value : 0;
}

void CDeviceDO::UpdateOutput(int pin, int value)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!Exists(m_pins, pin))
        return;
    OUTPUT_INFO& info = m_pins[static_cast<size_t>(pin)];
    if (!info.unreported && info.value == value)
        return;
    info.unreported = 0;
    info.value = value;
    for (CDirectOutput* l : info.listeners)
        l->Push(CDirectOutput::DOEVENT{0, value});
}

int CDeviceDO::GetOutputCount() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_pins.size());
}
