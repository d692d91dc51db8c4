// Stand-ins around the adapters: recording owners of the KXS and PTZ facets and a line
// that only counts its wakes; the site is the line tests' fake.
#pragma once

#include "devices/DeviceKXS.h"
#include "devices/DevicePTZ.h"
#include "devices/Socket.h"
#include "devices/tests/SiteFake.h"
#include "drivers/doppler/KxNetMessageDopler.h"
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace adtest {

// One call on an owner: its name and its arguments as numbers.
struct Call
{
    std::string name;
    // An int keeps its exact value as a double, so one vector type serves callbacks with integer
    // and with real arguments.
    std::vector<double> args;
    // Exact on the doubles and on the number of arguments: 0.5 equals 0.5, but a decoded 0.2999
    // does not equal 0.3, so tests compare such values one by one with a tolerance.
    bool operator==(const Call& o) const { return name == o.name && args == o.args; }
};

// Lets googletest print a call readably when a comparison fails, for example OnPosition(90, 20,
// 0.5).
inline std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); ++i)
        os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

// Collects calls made on one thread for a test that reads them on another. Each access to the list
// goes through the mutex, and readers get their own copy, so they can walk it while more calls
// arrive.
class Recorder
{
public:
    void Add(Call c)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_calls.push_back(std::move(c));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        m_cv.notify_all();
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    // Hands over the list and empties it under one lock, so a call arriving meanwhile is either in
    // this result or in the next, not lost between a read and a clear.
    std::vector<Call> Take()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Call> out;
        out.swap(m_calls);
        return out;
    }
    int Count(const std::string& name) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (const Call& c : m_calls)
            n += c.name == name ? 1 : 0;
        return n;
    }
    // Waits (real time) until the check holds over the calls so far.
    bool WaitFor(const std::function<bool(const std::vector<Call>&)>& check, int timeoutMs) const
    {
        std::unique_lock<std::mutex> g(m_mutex);
        // The check runs with the mutex held, so it must look only at the list it is given;
        // calling Calls() or Count() from it would deadlock. It is tried before the first wait, so
        // calls made earlier count too, and on a time-out its last result is returned.
        return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return check(m_calls); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Call> m_calls;
};

class RecordingSensor : public IDeviceKXSOwner, public Recorder
{
public:
    explicit RecordingSensor(std::string name = "Gate") : m_name(std::move(name)) {}
    void OnTarget(int head, int kind, double angle, double distance) override
    {
        Add({"OnTarget", {double(head), double(kind), angle, distance}});
    }
    void OnReset() override { Add({"OnReset", {}}); }
    void OnConnection(int online) override { Add({"OnConnection", {double(online)}}); }
    void OnPower(int normal) override { Add({"OnPower", {double(normal)}}); }
    // Zone arrays and calibration tables are reduced to their size, and the table's index, so
    // their contents cannot be checked from the record.
    void OnGetHZ(const KXS_HZ_ARRAY& zones) override { Add({"OnGetHZ", {double(zones.GetSize())}}); }
    void OnGetHZProgress(int p) override { Add({"OnGetHZProgress", {double(p)}}); }
    void OnSetHZ(const KXS_HZ_ARRAY& zones) override { Add({"OnSetHZ", {double(zones.GetSize())}}); }
    void OnSetHZProgress(int p) override { Add({"OnSetHZProgress", {double(p)}}); }
    void OnGetCT(const KXS_CALIBRATION_TABLE& t) override { Add({"OnGetCT", {double(t.nIndex), double(t.GetSize())}}); }
    void OnGetCTProgress(int p) override { Add({"OnGetCTProgress", {double(p)}}); }
    void OnSetCT(const KXS_CALIBRATION_TABLE& t) override { Add({"OnSetCT", {double(t.nIndex), double(t.GetSize())}}); }
    void OnSetCTProgress(int p) override { Add({"OnSetCTProgress", {double(p)}}); }
    void OnOperationMode(int mode) override { Add({"OnOperationMode", {double(mode)}}); }
    void SetSpyMode(int spy) override { spyMode.store(spy); }
    double GetRange() const override { return 100.0; }
    std::string GetSensorName() const override { return m_name; }

    // Kept apart from the recorded calls; -1 means that SetSpyMode has not been called.
    std::atomic<int> spyMode{-1};

private:
    std::string m_name;
};

class RecordingCamera : public IDevicePTZOwner, public Recorder
{
public:
    void OnPosition(double pan, double tilt, double zoom) override { Add({"OnPosition", {pan, tilt, zoom}}); }
    void OnDoplerSectors(const DOPLER_MASK& s) override { Add({"OnDoplerSectors", {double(s.tag), double(s.count)}}); }
    // Reads two numbers from the alarm's array, and three from the reply's below, so the arrays
    // passed in must be at least that long.
    void OnDoplerAlarm(const int* a) override { Add({"OnDoplerAlarm", {double(a[0]), double(a[1])}}); }
    void OnDoplerReply(const int* r) override { Add({"OnDoplerReply", {double(r[0]), double(r[1]), double(r[2])}}); }
    void OnReady() override { Add({"OnReady", {}}); }
};

using FakeSite = devtest::FakeSite;

// A line object without a port: it belongs to a site and counts its wakes.
class CountingLine : public CSocket
{
public:
    explicit CountingLine(ISocketOwner* site, int type = SOCKET_TYPE_MD) : CSocket(type) { SetOwner(site); }
    int Run() override { return 1; }
    int Stop() override { return 1; }
    // Returns the new count, so the first wake gives 1; atomic, since wakes may come from several
    // threads.
    int Wake() override { return ++wakes; }
    std::atomic<int> wakes{0};
};

} // namespace adtest
