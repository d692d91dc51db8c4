// The site without a window: loads a setup file, runs the 50 ms and 250 ms timers of
// the main dialog over the real lines, and runs the console's event pump over the
// console's site, with outputs of its own: every record printed, the report store, the
// alarm capture; no list, map, siren or relay.
#pragma once

#include "console/shell/EventPump.h"
#include "site/array/SensorArray.h"
#include "site/events/Event.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class CConsoleSite;
class CConsoleVideo;
class CMaskSchedule;
class CReport;
class CSettings;
class CVideoBase;
class CVideoCapture;
class QWidget;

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

class CHeadlessRunner : private IPumpOutputs
{
public:
    static constexpr int64_t kCameraTickMs = 50;
    static constexpr int64_t kSensorTickMs = 250;
    // Play lengths of the two demo clips, looped, when the runner drives them itself
    // (--demo-offset, or the movies do not play).
    static constexpr int kDemoClipSeconds[2] = {110, 100};

    // Records go to out as lines (out not owned).
    CHeadlessRunner(HEADLESS_OPTIONS options, FILE* out);
    ~CHeadlessRunner() override;
    CHeadlessRunner(const CHeadlessRunner&) = delete;
    CHeadlessRunner& operator=(const CHeadlessRunner&) = delete;

    // Loads the site and starts its lines: 0 when the site could not be built.
    int Start();
    // The timers' work, in the main dialog's order.
    void Tick50();
    void Tick250();
    // One pass of the event pump: every queued record printed and handled as the
    // console handles it; the number printed. With check, the sensors' checks run at
    // the start of the pass, as in the 250 ms tick.
    int Pump(bool check = false);
    // Runs the timers on the monotonic clock until the duration is over, stopFd (a
    // signalfd, or -1) is readable or RequestStop is called. 0 on a signal, 1 otherwise.
    int Run(int stopFd);
    void RequestStop();
    // The console's order: lines paused, every line thread stopped, the last records
    // pumped, the report and schedule closed, the site deleted.
    void Shutdown();

    CSensorArray* Site() const;
    // Null without a widget application (the video needs one) or before Start.
    CVideoBase* Video() const;
    CVideoCapture* VideoCapture() const;
    // The demo generator follows the movies' own play time.
    bool IsMovieClock() const { return m_bMovieClock; }
    CEventQueue& Queue() { return m_queue; }
    int64_t GetPrinted() const { return m_nPrinted; }

    // Every popped record with its sensor's state then (-1 without one), after its line
    // and before the pump handles it.
    std::function<void(const EVENT& ev, int state, int64_t monoUs)> onRecord;
    // Tests: sees every output the pump asks for, after the runner's own (not owned).
    IPumpOutputs* pumpTap = nullptr;

    // Demo clip play time at monotonic ms, when the movies' clock does not drive it.
    void DemoStep(int64_t nowMs);

    // One record's line: plain text, or a JSON object with the pop time (CLOCK_MONOTONIC
    // microseconds) and the state of its sensor then (-1 without one).
    static std::string FormatRecord(const EVENT& ev, bool json, int64_t monoUs, int state);

private:
    // IPumpOutputs: the line, the report store and the capture are the runner's.
    void TraceEvent(const EVENT& ev) override;
    void ListEvent(const EVENT& ev) override;
    void RepaintMaps() override;
    BOOL WriteEvent(EVENT& ev) override;
    // A pass's records are stored as one batch, as in the console.
    void BeginPass() override;
    void EndPass() override;
    // Without a capture board nothing takes pictures: an alarm's PTZ camera is still
    // aimed where the capture would have sent it.
    void Capture(const CAPTURE_REQUEST& request) override;
    void CaptureDone(void* object, std::unique_ptr<CEventPicture>& picture) override;
    void ShowSensor(int index) override;
    void AlarmOn() override;
    void SetExternal(BOOL on) override;

    // The video base on a hidden parent (the movies or the capture boards) and the alarm
    // capture over it; nothing without a widget application.
    void StartVideo();
    void StopVideo();

    HEADLESS_OPTIONS m_options;
    FILE* m_out;
    CEventQueue m_queue{KX_EVENT_QUEUE_SIZE};
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CConsoleSite> m_site;
    std::unique_ptr<CReport> m_report;
    std::unique_ptr<CMaskSchedule> m_schedule;
    std::unique_ptr<CEventPump> m_pump;
    std::unique_ptr<QWidget> m_videoParent;
    std::unique_ptr<CConsoleVideo> m_video;
    bool m_bMovieClock = false;
    int64_t m_nStartMs = 0;
    int64_t m_nPrinted = 0;
    int m_nStopPipe[2] = {-1, -1};
    bool m_bShutDown = false;
};

// Command line: [--json] [--report DIR] [--duration S] [--ports INI] [--settings FILE]
// [--no-schedule] [--no-phone] [--demo-offset S] [DEMO|demo] [DEBUG|debug] [setup file]. false with a message in why.
bool ParseHeadlessArgs(int argc, char** argv, HEADLESS_OPTIONS& out, std::string& why);
