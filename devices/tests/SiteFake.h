// A stand-in for the site as the lines see it: the application queue, the demo flag
// and the sensors the host link answers for.
#pragma once

#include "devices/Socket.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace devtest {

class FakeSensor : public IHostLinkSensor
{
public:
    FakeSensor(int address, int state, int index, std::string name)
        : m_address(address), m_state(state), m_index(index), m_name(std::move(name))
    {
    }
    int GetHostAddress() const override { return m_address; }
    int GetHostState() const override { return m_state.load(); }
    int GetSiteIndex() const override { return m_index; }
    std::string GetSensorName() const override { return m_name; }
    void SetState(int s) { m_state.store(s); }

private:
    int m_address;
    std::atomic<int> m_state;
    int m_index;
    std::string m_name;
};

class FakeSite : public ISocketOwner
{
public:
    explicit FakeSite(int demo = 0) : m_demo(demo) {}
    CEventQueue* GetEventQueue() override { return &queue; }
    int IsDemo() const override { return m_demo; }
    int GetHostSensorCount() const override { return static_cast<int>(sensors.size()); }
    IHostLinkSensor* GetHostSensor(int i) const override { return sensors[static_cast<size_t>(i)].get(); }

    FakeSensor* AddSensor(int address, int state, std::string name)
    {
        sensors.push_back(std::make_unique<FakeSensor>(address, state, static_cast<int>(sensors.size()), std::move(name)));
        return sensors.back().get();
    }
    // Every queued record, oldest first.
    std::vector<EVENT> Drain()
    {
        std::vector<EVENT> out;
        EVENT ev;
        while (queue.Pop(&ev))
            out.push_back(ev);
        return out;
    }

    CEventQueue queue{1000};
    std::vector<std::unique_ptr<FakeSensor>> sensors;

private:
    int m_demo;
};

// The records of one line type taken from the site so far: red (a failed creation, a
// lost port) and green. Counted as they are taken, so a red and a green taken together
// are both seen.
struct LineNews
{
    int lost = 0;
    int back = 0;
    void Take(FakeSite& site, int type)
    {
        for (const EVENT& ev : site.Drain()) {
            if (ev.kind != EVENT_SOCKET_COMMUNICATION || ev.index != type)
                continue;
            (ev.subState ? back : lost) += 1;
        }
    }
};

} // namespace devtest
