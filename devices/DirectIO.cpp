/*
 * Ties a sensor to single pins of a digital input or output facet. Reports pushed into an input
 * link's queue are popped by Poll or PollValue and folded by Take into a state and a latch, from
 * which GetState derives the sensor state. An output link sends its switch command straight to the
 * facet and pops state reports from its own queue. A link has a device only after a successful
 * Connect, and whichever side goes first lets go of the other.
 */
#include "devices/DirectIO.h"

#include "core/base/KxLogger.h"
#include "devices/DeviceIO.h"

#include <new>

KX_BUILD_STAMP();

CDirectInput::CDirectInput()
{
    CKxLogger::Log(4, KX_INFO, this, "CDirectInput::CDirectInput", "%s", "");
}

CDirectInput::~CDirectInput()
{
    CKxLogger::Log(4, KX_INFO, this, "CDirectInput::~CDirectInput", "%s", "");
    // Null when no Connect succeeded or the facet went first through OnDeviceGone; then there is
    // nothing to detach from.
    if (CDeviceDI* device = m_pDevice.load())
        device->Detach(this);
}

int CDirectInput::Connect(CDeviceDI* device, int pin, int command)
{
    if (!device || !device->Attach(this, pin))
        return 0;
    m_pDevice.store(device);
    m_nCommand = command;
    return 1;
}

void CDirectInput::Take(const DIEVENT& ev)
{
    // A loss leaves the latch alone, so the reports level 1, lost, level 0 make GetState answer 5,
    // 3 and then 4.
    if (ev.code == CODE_LOST) {
        m_nState = STATE_LOST;
        return;
    }
    if (ev.code != CODE_LEVEL)
        return;
    if (ev.value) {
        m_nState = STATE_ACTIVE;
        m_nLatch = 1;
    } else {
        m_nState = STATE_INACTIVE;
    }
}

int CDirectInput::Poll()
{
    DIEVENT ev;
    if (!m_queue.Pop(ev))
        return 0;
    Take(ev);
    return 1;
}

int CDirectInput::PollValue(int* value)
{
    // A command input takes levels only: a lost line is no press and no release.
    DIEVENT ev;
    // Lost reports passed on the way still change the state through Take. A queue of lost, lost,
    // level 1 answers 1 in a single call; one with lost reports only is emptied, answers 0 and
    // leaves the caller's value untouched.
    while (m_queue.Pop(ev)) {
        Take(ev);
        if (ev.code != CODE_LEVEL)
            continue;
        if (value)
            *value = ev.value;
        return 1;
    }
    return 0;
}

int CDirectInput::GetState() const
{
    switch (m_nState) {
    case STATE_ACTIVE:
        return SENSOR_ALARM;
    case STATE_INACTIVE:
        return m_nLatch ? SENSOR_POSTALARM : SENSOR_NORMAL;
    case STATE_LOST:
        return SENSOR_NOT_RESPONSE;
    default:
        return SENSOR_UNKNOWN;
    }
}

CDirectOutput::CDirectOutput()
{
    CKxLogger::Log(4, KX_INFO, this, "CDirectOutput::CDirectOutput", "%s", "");
}

CDirectOutput::~CDirectOutput()
{
    CKxLogger::Log(4, KX_INFO, this, "CDirectOutput::~CDirectOutput", "%s", "");
    if (CDeviceDO* device = m_pDevice.load())
        device->Detach(this);
}

int CDirectOutput::Connect(CDeviceDO* device, int pin, int eventKey)
{
    if (!device || !device->Attach(this, pin))
        return 0;
    m_pDevice.store(device);
    m_nPin = pin;
    m_nEventKey = eventKey;
    return 1;
}

int CDirectOutput::CmdOn(int value)
{
    CDeviceDO* device = m_pDevice.load();
    if (!device) {
        CKxLogger::Log(0, KX_ERROR, this, "CDirectOutput::CmdOn", "%s", "Link with device is absent");
        return 0;
    }
    return device->SetSwitch(value, m_nPin);
}

int CDirectOutput::PollValue(int* value)
{
    DOEVENT ev;
    if (!m_queue.Pop(ev))
        return 0;
    if (value)
        *value = ev.value;
    return 1;
}

int CDirectInputSet::Add(CDeviceDI* device, int pin, int command)
{
    auto link = std::unique_ptr<CDirectInput>(new (std::nothrow) CDirectInput());
    if (!link)
        return 0;
    CDirectInput* raw = link.get();
    // Stored before connecting, so indexes follow the order of the Add calls even when a connect
    // fails.
    m_links.push_back(std::move(link));
    return raw->Connect(device, pin, command);
}

void CDirectInputSet::ResetLatches()
{
    for (auto& l : m_links)
        l->ResetLatch();
}

CDirectInput* CDirectInputSet::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_links[static_cast<size_t>(index)].get() : nullptr;
}

int CDirectOutputSet::Add(CDeviceDO* device, int pin, int eventKey)
{
    auto link = std::unique_ptr<CDirectOutput>(new (std::nothrow) CDirectOutput());
    if (!link)
        return 0;
    CDirectOutput* raw = link.get();
    m_links.push_back(std::move(link));
    return raw->Connect(device, pin, eventKey);
}

CDirectOutput* CDirectOutputSet::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_links[static_cast<size_t>(index)].get() : nullptr;
}
