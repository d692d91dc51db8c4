// The site without a window: loads a setup file, runs the 50 ms and 250 ms timers of
// the main dialog over the real lines, pumps the event queue and prints every record.
#pragma once

#include "site/array/SensorArray.h"
#include "site/events/Event.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class CKxReport;
class CMaskSchedule;
class CSettings;

struct HEADLESS_OPTIONS
{
    std::string setup = "setup.kxs";
    bool json = false;
    std::string reportDir; // empty: no report store
    double duration = -1;  // seconds; negative: until a signal
    bool demo = false;
    bool debug = false;
    std::string ports;    // ini file whose section PORTS maps COMn names; empty: the logger's
    std::string settings; // registry store file; empty: the console's own
    bool schedule = true; // the hidden-zone schedule of the site folder
    double demoOffset = 0; // seconds of play the demo clips start at
    bool phone = true;     // the phone call list and its modems
};

class CHeadlessRunner
{
public:
    static constexpr int64_t kCameraTickMs = 50;
    static constexpr int64_t kSensorTickMs = 250;
    // Play lengths of the two demo clips, looped, until the video base plays them.
    static constexpr int kDemoClipSeconds[2] = {110, 100};

    // Records go to out as lines (out not owned).
    CHeadlessRunner(HEADLESS_OPTIONS options, FILE* out);
    ~CHeadlessRunner();
    CHeadlessRunner(const CHeadlessRunner&) = delete;
    CHeadlessRunner& operator=(const CHeadlessRunner&) = delete;

    // Loads the site and starts its lines: 0 when the site could not be built.
    int Start();
    // The timers' work, in the main dialog's order.
    void Tick50();
    void Tick250();
    // Pops and prints every queued record; the number printed.
    int Pump();
    // Runs the timers on the monotonic clock until the duration is over, stopFd (a
    // signalfd, or -1) is readable or RequestStop is called. 0 on a signal, 1 otherwise.
    int Run(int stopFd);
    void RequestStop();
    // The console's order: lines paused, every line thread stopped, the last records
    // pumped, the report and schedule closed, the site deleted.
    void Shutdown();

    CSensorArray* Site() const { return m_site.get(); }
    CEventQueue& Queue() { return m_queue; }
    int64_t GetPrinted() const { return m_nPrinted; }

    // Every popped record with its sensor's state then (-1 without one), after its line.
    std::function<void(const EVENT& ev, int state, int64_t monoUs)> onRecord;

    // Demo clip play time at monotonic ms (the video base drives it in the console).
    void DemoStep(int64_t nowMs);

    // One record's line: plain text, or a JSON object with the pop time (CLOCK_MONOTONIC
    // microseconds) and the state of its sensor then (-1 without one).
    static std::string FormatRecord(const EVENT& ev, bool json, int64_t monoUs, int state);

private:
    void Store(const EVENT& ev);
    // An alarm's camera is aimed at its target, as the alarm capture does first. The
    // video capture takes this over when it joins the runner.
    void Aim(const EVENT& ev);

    HEADLESS_OPTIONS m_options;
    FILE* m_out;
    CEventQueue m_queue{KX_EVENT_QUEUE_SIZE};
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CSensorArray> m_site;
    std::unique_ptr<CKxReport> m_report;
    std::unique_ptr<CMaskSchedule> m_schedule;
    std::unique_ptr<class CHeadlessHiddenZones> m_hiddenZones;
    int64_t m_nStartMs = 0;
    int64_t m_nPrinted = 0;
    int m_nStopPipe[2] = {-1, -1};
    bool m_bShutDown = false;
};

// Command line: [--json] [--report DIR] [--duration S] [--ports INI] [--settings FILE]
// [--no-schedule] [--no-phone] [--demo-offset S] [DEMO|demo] [DEBUG|debug] [setup file]. false with a message in why.
bool ParseHeadlessArgs(int argc, char** argv, HEADLESS_OPTIONS& out, std::string& why);
