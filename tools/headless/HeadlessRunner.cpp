/*
 * Runs a console site without showing its windows: the site's events go through the event pump and
 * come out as text or JSON lines. Start builds the parts in the order they depend on each other,
 * Run calls Tick50 and Tick250 from one loop until the time is up or a stop comes, and Shutdown
 * takes the parts down. The pump calls back into this object, which prints records, hands them to
 * the report and passes them on to pumpTap if one is set. Site, report, schedule and video may
 * each be absent, so the methods test for them.
 */
#include "tools/headless/HeadlessRunner.h"

#include "console/app/ConsoleSiteArray.h"
#include "console/app/ConsoleVideo.h"
#include "console/report/Report.h"
#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "core/base/KxText.h"
#include "core/net/KxConnection.h"
#include "platform/Clock.h"
#include "schedule/MaskSchedule.h"
#include "site/sensors/Sensor.h"
#include "site/settings/Settings.h"
#include "video/base/VideoBase.h"
#include "video/model/VideoCameraPTZ.h"

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

KX_BUILD_STAMP();

namespace {

// The operator's message boxes, on the error stream.
class CStderrNotifier : public OFNS::ISetupNotifier
{
public:
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "ovra-headless: %s\n", KxEscapedText(text).c_str());
    }
};
CStderrNotifier g_notifier;

int64_t MonotonicUs()
{
    return plat::PerformanceCounter() / 1000;
}

// Records a sensor posts carry its index.
bool HasSensor(int kind)
{
    switch (kind) {
    case EVENT_SENSOR_SECURE:
    case EVENT_SENSOR_TIMEOUT:
    case EVENT_SENSOR_CONNECTED:
    case EVENT_SENSOR_ALARM:
    case EVENT_SENSOR_POSTALARM:
    case EVENT_SENSOR_NOTICE:
    case EVENT_RESET_BY_CCC:
    case EVENT_KXS_POWER:
    case EVENT_KXS_AUTO_RESET:
        return true;
    default:
        return false;
    }
}

// A JSON string that is valid UTF-8 whatever the text holds: well-formed characters pass,
// control characters (C1 too) become "\u00xx", and a byte that starts no character is
// kept readable as the text "\xHH", the way the log shows it.
std::string JsonString(std::string_view s)
{
    std::string out = "\"";
    out.reserve(s.size() + 2);
    char buf[8];
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = KxUtf8CharLength(s.data() + i, s.size() - i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (KxIsC1Control(s.data() + i, len)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
            out += buf;
        } else if (len) {
            out.append(s, i, len);
        } else {
            // The backslash is itself escaped: byte FF is written \\xFF in the JSON, which a
            // parser reads back as the four characters \xFF.
            std::snprintf(buf, sizeof buf, "\\\\x%02X", c);
            out += buf;
        }
        i += len ? len : 1;
    }
    return out + "\"";
}

std::string TimeText(const FILETIME& ft)
{
    const SYSTEMTIME st = plat::FileTimeToSystemTime(ft);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

std::string Number(double v)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(v))
        return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

} // namespace

CHeadlessRunner::CHeadlessRunner(HEADLESS_OPTIONS options, FILE* out) : m_options(std::move(options)), m_out(out)
{
    // With no pipe both ends are -1: RequestStop then does nothing, and poll in Run passes over
    // the entry.
    if (::pipe2(m_nStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_nStopPipe[0] = m_nStopPipe[1] = -1;
}

CHeadlessRunner::~CHeadlessRunner()
{
    Shutdown();
    for (int fd : m_nStopPipe)
        if (fd >= 0)
            ::close(fd);
}

int CHeadlessRunner::Start()
{
    if (!m_options.ports.empty())
        KxSetPortMapFile(m_options.ports);
    m_settings = m_options.settings.empty() ? std::make_unique<CSettings>()
                                            : std::make_unique<CSettings>(m_options.settings);
    m_settings->Create(settings::kKeyName);
    // The console's own site: what the pump, the report glue and the schedule read of it.
    m_site = std::make_unique<CConsoleSite>();
    CSensorArray& array = m_site->GetArray();
    // The queue, the notifier and the phone choice are given before Load, so that they hold while
    // the site is built.
    m_site->SetEventQueue(&m_queue);
    array.SetNotifier(&g_notifier);
    m_site->SetDebug(m_options.debug ? 1 : 0);
    if (!m_options.phone)
        array.SetPhoneCenterFactory(nullptr);
    // A site without its setup file, or with part of it, would watch nothing or part of
    // the perimeter while it runs as if whole: the start fails instead.
    const int loaded = m_site->Load(m_options.setup, 0, m_settings.get(), m_options.demo ? 1 : 0);
    // A partial load counts as failure. With the site gone the ticks return at once, and
    // m_settings waits for Shutdown.
    if (!loaded || array.HadFileError()) {
        std::fprintf(stderr, "ovra-headless: the setup file \"%s\" is not loaded, no site runs\n",
                     KxEscapedText(m_options.setup).c_str());
        m_site.reset();
        return 0;
    }
    // An unopened store does not stop the start: the CReport is kept, and Tick250 goes on calling
    // its timer.
    if (!m_options.reportDir.empty()) {
        m_report = std::make_unique<CReport>();
        m_report->SetSensorArray(m_site.get());
        if (!m_report->Create(m_options.reportDir.c_str(), m_site->GetSettingsData().reportDays))
            std::fprintf(stderr, "ovra-headless: the report store in %s is not open; events are held and it is tried "
                                 "again every 2 s\n",
                         KxEscapedText(m_options.reportDir).c_str());
    }
    if (m_options.schedule) {
        m_schedule = std::make_unique<CMaskSchedule>(array.GetSiteFolder() + "/" + CMaskSchedule::kFileName);
        m_schedule->Init(m_site.get());
    }
    StartVideo();
    IPumpOutputs& outputs = *this;
    m_pump = std::make_unique<CEventPump>(m_queue, *m_site, outputs);
    m_nStartMs = plat::GetClock().MonotonicMs();
    // Last, when the pump, the report and the video are in place for whatever follows from the
    // lines.
    m_site->ActivateLines(CSensorArray::ROLE_STARTUP);
    return 1;
}

CSensorArray* CHeadlessRunner::Site() const
{
    return m_site ? &m_site->GetArray() : nullptr;
}

void CHeadlessRunner::StartVideo()
{
    // The video windows are widgets: without a widget application there is no video.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        CKxLogger::Log(0, KX_WARNING, this, "CHeadlessRunner::StartVideo", "%s",
                       "no widget application: no video, alarms only aim their cameras");
        return;
    }
    // The console's video over the site: the same base, alarm capture and picture store.
    m_video = std::make_unique<CConsoleVideo>(m_site->GetArray());
    // The report is looked up at each call and not when the store is set, so a picture gets 0
    // whenever there is no report.
    m_video->SetImageStore([this](CKxImageJPEG& jpeg, int64_t key) {
        LARGE_INTEGER k;
        k.QuadPart = key;
        return m_report ? m_report->StoreImage(jpeg, &k) : 0;
    });
    // The windows of the movies or the boards' inputs live on a parent never shown.
    m_videoParent = std::make_unique<QWidget>();
    m_videoParent->setAttribute(Qt::WA_DontShowOnScreen);
    if (!m_video->Create(m_videoParent.get(), m_settings.get()))
        std::fprintf(stderr, "ovra-headless: Not enough video capturing boards for this configuration.\n");
    m_video->Initialize();
    // The movies' own play time drives the demo targets, unless a start offset asks for
    // the runner's clock (the movies cannot be started part-way).
    m_bMovieClock = m_options.demo && m_options.demoOffset == 0 && m_video->GetVideoWndCount() == 2;
    // One clock drives the demo targets: with true here Tick50 leaves DemoStep out, with false it
    // calls DemoStep in demo mode.
    m_video->SetForwardDemoTime(m_bMovieClock);
}

void CHeadlessRunner::StopVideo()
{
    // The capture jobs first, then the streams and windows (the console video's own
    // order); the video values go to the store while it is open.
    m_video.reset();
    m_videoParent.reset();
}

CVideoBase* CHeadlessRunner::Video() const
{
    return m_video ? m_video->GetBase() : nullptr;
}

CVideoCapture* CHeadlessRunner::VideoCapture() const
{
    return m_video ? m_video->GetCapture() : nullptr;
}

void CHeadlessRunner::Tick50()
{
    if (!m_site)
        return;
    // Frames the movie and capture threads posted to their windows, and the movies'
    // play time with them.
    if (m_video)
        QCoreApplication::processEvents();
    m_site->CheckCameras();
    if (m_video)
        m_video->CheckState();
    if (m_options.demo && !m_bMovieClock)
        DemoStep(plat::GetClock().MonotonicMs());
}

void CHeadlessRunner::Tick250()
{
    if (!m_site)
        return;
    // The schedule runs before the checks, so what it changes on the site is in force for the Pump
    // below.
    if (m_schedule)
        m_schedule->OnTimer();
    Pump(true);
    m_site->PollInputs();
    if (m_report)
        m_report->OnTimer();
}

void CHeadlessRunner::DemoStep(int64_t nowMs)
{
    if (!m_site)
        return;
    // Started at 1000 ms with an offset of 60, a call at 4500 ms gives 3.5 + 60 = 63.5 s. Each
    // clip then wraps at its own length, so the two start over at different moments if their
    // lengths differ.
    const double played = static_cast<double>(nowMs - m_nStartMs) / 1000.0 + m_options.demoOffset;
    for (int clip = 0; clip < 2; ++clip)
        m_site->OnDemoVideoTime(clip, std::fmod(played < 0 ? 0 : played, kDemoClipSeconds[clip]));
}

int CHeadlessRunner::Pump(bool check)
{
    if (!m_pump) {
        if (check && m_site)
            m_site->CheckSensors({});
        return 0;
    }
    // The checks' records are taken in whenever the queue fills meanwhile.
    const int n = check ? m_pump->Run([this](const CEventPump::Drain& drain) { m_site->CheckSensors(drain); }).records
                        : m_pump->Run().records;
    // One flush for the whole pass: a reader on a pipe gets the lines promptly, without the cost
    // of a flush for each record.
    if (n) {
        std::fflush(m_out);
        m_nPrinted += n;
    }
    return n;
}

// The printed line and onRecord use an edited copy; pumpTap gets the record as it was popped, a
// capture's picture pointer included.
void CHeadlessRunner::TraceEvent(const EVENT& popped)
{
    const int64_t us = MonotonicUs();
    EVENT ev = popped;
    // A capture record's line names the sensor whose alarm it shows, and not the
    // picture's address.
    if (ev.kind == EVENT_CAPTURE_DONE) {
        SetEventPayload<CEventPicture*>(ev, nullptr);
        CSensorArray* array = Site();
        // The record holds the sensor as a bare pointer, so its index is found by comparing
        // addresses; with no match the index stays as it came.
        for (int i = 0; array && ev.object && i < array->GetSensorCount(); ++i)
            if (static_cast<void*>(array->GetSensor(i)) == ev.object) {
                ev.index = static_cast<WORD>(i);
                break;
            }
    }
    // -1 stands for no state: the record's kind carries no sensor index, or no sensor has that
    // index.
    int state = -1;
    if (m_site && HasSensor(ev.kind))
        if (CSensor* s = m_site->GetArray().GetSensor(ev.index))
            state = s->GetState();
    const std::string line = FormatRecord(ev, m_options.json, us, state);
    std::fprintf(m_out, "%s\n", line.c_str());
    if (onRecord)
        onRecord(ev, state, us);
    if (pumpTap)
        pumpTap->TraceEvent(popped);
}

void CHeadlessRunner::ListEvent(const EVENT& ev)
{
    if (pumpTap)
        pumpTap->ListEvent(ev);
}

void CHeadlessRunner::RepaintMaps()
{
    if (pumpTap)
        pumpTap->RepaintMaps();
}

void CHeadlessRunner::BeginPass()
{
    CReport::BeginPass(m_report.get());
}

void CHeadlessRunner::EndPass()
{
    CReport::EndPass(m_report.get(), this, "CHeadlessRunner::EndPass");
}

// TRUE without a report: no store is wanted, so none has failed.
BOOL CHeadlessRunner::WriteEvent(EVENT& ev)
{
    // The console's report glue decides what is stored, and where on the map.
    const BOOL stored = m_report ? (m_report->Write(&ev) ? TRUE : FALSE) : TRUE;
    if (pumpTap) {
        // The tap gets a copy, made after the report's write, so its changes cannot reach the
        // pump's record.
        EVENT seen = ev;
        pumpTap->WriteEvent(seen);
    }
    return stored;
}

// A picture is asked for when there is video and the site has captures. Otherwise an alarm's
// request still turns the camera, if it is a PTZ one, while a manual request does nothing. The tap
// hears of the request either way.
void CHeadlessRunner::Capture(const CAPTURE_REQUEST& r)
{
    if (m_video && m_site && m_site->GetArray().GetCaptureCount() > 0)
        m_video->Capture(r);
    else if (!r.manual)
        if (auto* ptz = dynamic_cast<CVideoCameraPTZ*>(static_cast<CVideoCamera*>(r.camera)))
            ptz->CmdSetPTZ(r.pan, r.tilt, r.zoom);
    if (pumpTap)
        pumpTap->Capture(r);
}

void CHeadlessRunner::CaptureDone(void* object, std::unique_ptr<CEventPicture>& picture)
{
    // Nothing here shows a picture: it goes with the record.
    if (pumpTap)
        pumpTap->CaptureDone(object, picture);
}

void CHeadlessRunner::ShowSensor(int index)
{
    if (pumpTap)
        pumpTap->ShowSensor(index);
}

void CHeadlessRunner::AlarmOn()
{
    if (pumpTap)
        pumpTap->AlarmOn();
}

void CHeadlessRunner::SetExternal(BOOL on)
{
    if (pumpTap)
        pumpTap->SetExternal(on);
}

// Both forms share the kind, the time, the escaped text, the index and the payload. The sub state,
// param, colour, monotonic time and sensor state appear in JSON alone. An alarm and a demo target
// have their payload spelled out as fields; other kinds show its raw bytes in hex.
std::string CHeadlessRunner::FormatRecord(const EVENT& ev, bool json, int64_t monoUs, int state)
{
    const std::string_view text = GetEventText(ev);
    std::string payload;
    if (ev.kind == EVENT_SENSOR_ALARM) {
        const auto t = GetEventPayload<EVENT_TARGET>(ev);
        payload = json ? "{\"head\":" + std::to_string(t.head) + ",\"target\":" + std::to_string(t.kind) +
                             ",\"angle\":" + Number(t.angle) + ",\"distance\":" + Number(t.distance) + "}"
                       : "head=" + std::to_string(t.head) + " target=" + std::to_string(t.kind) +
                             " angle=" + Number(t.angle) + " distance=" + Number(t.distance);
    } else if (ev.kind == EVENT_DEMO_TARGET) {
        const auto d = GetEventPayload<EVENT_DEMO>(ev);
        payload = json ? "{\"angle\":" + Number(d.angle) + ",\"distance\":" + Number(d.distance) + "}"
                       : "angle=" + Number(d.angle) + " distance=" + Number(d.distance);
    } else {
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        for (BYTE b : ev.payload) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        payload = json ? "\"" + hex + "\"" : "payload=" + hex;
    }
    char color[16];
    // The mask drops the top byte, so six digits suffice: 0x010000FF gives 0000FF.
    std::snprintf(color, sizeof color, "%06X", static_cast<unsigned>(ev.color & 0xFFFFFF));
    if (json) {
        return "{\"kind\":" + std::to_string(ev.kind) + ",\"time\":\"" + TimeText(ev.time) + "\",\"text\":" +
               JsonString(text) + ",\"index\":" + std::to_string(ev.index) + ",\"sub\":" + std::to_string(ev.subState) +
               ",\"param\":" + std::to_string(ev.param) + ",\"color\":\"" + color + "\",\"mono_us\":" +
               std::to_string(monoUs) + ",\"state\":" + std::to_string(state) + ",\"payload\":" + payload + "}";
    }
    // JsonString quotes the text here too, so line breaks in it cannot split the record.
    return "EVENT " + std::to_string(ev.kind) + " " + TimeText(ev.time) + " " + JsonString(text) +
           " index=" + std::to_string(ev.index) + " " + payload;
}

// Returns 1 when the duration ends or RequestStop was called, and 0 when a signal arrived on
// stopFd. Both ticks are due at once on entry. They run in this thread, so a slow one delays the
// other and the stop.
int CHeadlessRunner::Run(int stopFd)
{
    plat::Clock& clock = plat::GetClock();
    const int64_t start = clock.MonotonicMs();
    const int64_t end = m_options.duration >= 0 ? start + static_cast<int64_t>(m_options.duration * 1000.0) : INT64_MAX;
    int64_t next50 = start;
    int64_t next250 = start;
    for (;;) {
        int64_t now = clock.MonotonicMs();
        if (now >= end)
            return 1;
        if (now >= next50) {
            Tick50();
            // A tick slightly late keeps its beat, and missed ticks are dropped, not made up. Were
            // the period 50, a tick due at 100 and run at 120 would next be due at 150; run at
            // 170, at 220.
            next50 += kCameraTickMs;
            if (next50 <= now)
                next50 = now + kCameraTickMs;
        }
        if (now >= next250) {
            Tick250();
            next250 += kSensorTickMs;
            if (next250 <= now)
                next250 = now + kSensorTickMs;
        }
        now = clock.MonotonicMs();
        int64_t wait = std::min({next50, next250, end}) - now;
        if (wait < 0)
            wait = 0;
        // poll skips negative descriptors, so a caller without a signal descriptor or a runner
        // without a pipe needs no special case.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {m_nStopPipe[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(wait));
        if (r > 0) {
            if (stopFd >= 0 && (fds[0].revents & POLLIN)) {
                signalfd_siginfo si{};
                if (::read(stopFd, &si, sizeof si) > 0)
                    std::fprintf(stderr, "ovra-headless: signal %u, shutting down\n", si.ssi_signo);
                return 0;
            }
            if (fds[1].revents & POLLIN)
                return 1;
        }
    }
}

void CHeadlessRunner::RequestStop()
{
    // A full pipe refuses the write without blocking, but it is readable already, so the request
    // is not lost.
    if (m_nStopPipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_nStopPipe[1], &c, 1);
    }
}

void CHeadlessRunner::Shutdown()
{
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    if (m_site) {
        m_site->ActivateLines(CSensorArray::ROLE_SHUTDOWN);
        // The threads stop before the last Pump, so that it can print what they left in the queue.
        m_site->GetArray().StopThreads();
        Pump();
    }
    // Video goes while the report is open, as its image store writes there. The report, schedule
    // and pump go before the site they were given, and the settings last, since the site was
    // loaded with them.
    StopVideo();
    m_report.reset();
    m_schedule.reset();
    m_pump.reset();
    m_site.reset();
    m_settings.reset();
}

// On failure why holds the reason, and out may already carry the options read before it. A command
// line without a setup file passes, with out.setup untouched.
bool ParseHeadlessArgs(int argc, char** argv, HEADLESS_OPTIONS& out, std::string& why)
{
    bool haveSetup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            // Steps i past the value, so the loop does not read it again as an option; the next
            // word is taken even when it begins with a dash.
            v = argv[++i];
            return true;
        };
        if (a == "--json") {
            out.json = true;
        } else if (a == "--report") {
            if (!value(out.reportDir))
                return false;
        } else if (a == "--ports") {
            if (!value(out.ports))
                return false;
        } else if (a == "--settings") {
            if (!value(out.settings))
                return false;
        } else if (a == "--no-phone") {
            out.phone = false;
        } else if (a == "--no-schedule") {
            out.schedule = false;
        } else if (a == "--duration" || a == "--demo-offset") {
            std::string v;
            if (!value(v))
                return false;
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            // !(d >= 0) also turns away NaN, for which d >= 0 is false; the upper limit stops
            // infinity and keeps Run's product with 1000 inside int64_t.
            if (v.empty() || !end || *end || !(d >= 0) || d > 1e9) {
                why = "bad " + a.substr(2) + " \"" + v + "\"";
                return false;
            }
            (a == "--duration" ? out.duration : out.demoOffset) = d;
        } else if (a == "DEMO" || a == "demo") {
            out.demo = true;
        } else if (a == "DEBUG" || a == "debug") {
            out.debug = true;
        } else if (!a.empty() && a[0] == '-') {
            why = "unknown option " + a;
            return false;
        } else if (haveSetup) {
            why = "more than one setup file";
            return false;
        } else {
            out.setup = a;
            haveSetup = true;
        }
    }
    return true;
}
