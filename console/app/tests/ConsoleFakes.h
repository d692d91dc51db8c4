// A site model and a siren sink for the console's tests: sensors as map marks, a map
// picture, optional line threads that post into the queue until the site goes.
#pragma once

#include "console/alert/AlarmSink.h"
#include "console/app/ConsoleSite.h"
#include "map/KxUIMapBackground.h"
#include "map/KxUIMapObject.h"
#include "map/KxUIMapWnd.h"
#include "platform/Event.h"
#include "platform/Files.h"
#include "site/events/Event.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// A sensor's mark on the map: a plain square, yellow when active and green otherwise, so a test
// can tell the two by pixel colour.
class Mark : public CKxUIMapObject
{
public:
    Mark(double x, double y) : at(x, y) {}
    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL) override
    {
        const POINT p = wnd->MapToPixel(at);
        // Eight pixels each way with the mark's point in the middle, whatever the map's scale.
        dc->fillRect(p.x - 4, p.y - 4, 8, 8, active ? QColor(255, 255, 0) : QColor(0, 200, 0));
    }
    void DrawBackground(CKxUIMapWnd*, QPainter*) override {}
    // Only the point counts, not the square drawn round it, so a rectangle that merely touches the
    // square misses.
    BOOL HitTest(CKxUIMapWnd*, const CKxDRect* rect) override { return rect->Contains(at); }
    CKxDPoint at;
};

// Makes no sound and reports success. The tone counter is static, so it counts over all sinks and
// tests in the process; a test should compare it with an earlier value or reset it first.
class Sink : public CAlarmSink
{
public:
    bool Tone(int, int ms, plat::Event* stop) override
    {
        ++tones;
        // Takes as long as a real tone would, yet ends early when stopped. Without a stop event it
        // returns at once.
        if (stop)
            stop->Wait(ms);
        return true;
    }
    void Quiet(plat::Event*) override {}
    bool StartLoop(const std::string&) override { return true; }
    void StopLoop() override {}
    static std::atomic<int> tones;
};
inline std::atomic<int> Sink::tones{0};

// The mark is not owned here; it belongs to Site::marks and must stay there as long as the sensor
// is in use.
struct SENSOR
{
    std::string name;
    int kind = kSensorKindKxs;
    int state = 1;
    bool sound = true;
    Mark* mark = nullptr;
};

// A whole site held in memory. A test sets the public fields, runs the console against it and then
// reads the trace and the recorded calls. Alarms wait in toPost until CheckSensors puts them into
// the event queue, and GetSensor reports the state that goes with them. Calls a test has no use
// for do nothing or return a neutral value.
class Site : public IConsoleSite
{
public:
    // Shared with the test: what happened, in order.
    std::vector<std::string>* trace = nullptr;
    // Handed back by Load unchanged, so a test chooses the outcome.
    int loadResult = 1;
    bool demo = false;
    std::string loadedFile;
    std::vector<SENSOR> sensors;
    std::vector<std::unique_ptr<Mark>> marks;
    std::vector<EVENT> toPost; // posted by the next CheckSensors
    int posters = 0;           // line threads posting until the site goes
    SETTINGS_DATA settings;
    std::vector<int> repaired;
    std::vector<int> resets; // cleared sensors, -1 for all
    int activations = 0;
    int lastRole = -1;
    bool setupSupervisor = false;
    plat::Event stop{true};
    std::vector<std::thread> threads;
    // Declared before the background, so the folder with the picture is destroyed after it.
    plat::TempDir dir;
    CKxUIMapBackground background;

    // Draws a ground picture, saves it and loads it as a real map file would be. Its 800 by 400
    // pixels and the width 500 are repeated in GetBackgroundWidth, GetBackgroundHeight and
    // GetWorldWidth and must change together with them.
    explicit Site(std::vector<std::string>* t = nullptr) : trace(t)
    {
        QImage ground(800, 400, QImage::Format_RGB32);
        ground.fill(QColor(90, 110, 90));
        QPainter p(&ground);
        p.setPen(QPen(QColor(200, 200, 200), 3));
        p.drawRect(40, 40, 720, 320);
        // The painter must let go of the image before it is saved.
        p.end();
        const std::string path = plat::JoinPath(dir.Path(), "ground.png");
        ground.save(QString::fromStdString(path));
        background.Load(path.c_str(), nullptr, 500.0);
        for (int i = 0; i < 3; ++i) {
            // The marks stand apart at (0.2, 0.3), (0.5, 0.4) and (0.8, 0.5), so a small rectangle
            // can hit one alone.
            marks.push_back(std::make_unique<Mark>(0.2 + 0.3 * i, 0.3 + 0.1 * i));
            SENSOR s;
            s.name = "KXS " + std::to_string(i + 1);
            // Stays valid while the vector grows, since only the unique_ptr moves and not the
            // mark.
            s.mark = marks.back().get();
            sensors.push_back(s);
        }
        // One sensor of another kind, so IsKxs and IsResettableKxs are false for index 2.
        sensors[2].kind = kSensorKindDryContact;
    }
    // The posting threads use the stop event and the queue, so they are stopped and joined before
    // any member goes. Destroying a std::thread that is still joinable would end the program.
    ~Site() override
    {
        Trace("site deleted");
        stop.Set();
        for (std::thread& t : threads)
            t.join();
        // The lines' last words: the queue must still be there.
        if (CEventQueue* q = GetEventQueue())
            q->Post(EVENT_SOCKET_COMMUNICATION, 1, 0, 0, 0xFFFFFF, "line closed");
    }
    // Takes no lock: the posting threads must not call it, and without a vector it does nothing.
    void Trace(const std::string& s)
    {
        if (trace)
            trace->push_back(s);
    }

    // IConsoleSite
    void SetDebug(int) override {}
    int Load(const std::string& file, int role, CSettings*, int d) override
    {
        // Records whether the queue was already set, so a test can check that it came before the
        // load.
        Trace(std::string("load ") + (GetEventQueue() ? "with queue" : "without queue") + " role " +
              std::to_string(role));
        loadedFile = file;
        demo = d != 0;
        // Each thread uses the queue without a null check, so it must be set before Load when
        // posters is above 0. The loop tests the stop after posting, so every thread leaves at
        // least one record.
        for (int i = 0; i < posters; ++i)
            threads.emplace_back([this, i] {
                // A line's pace: a record, then a millisecond or the stop.
                do
                    GetEventQueue()->Post(EVENT_SENSOR_SECURE, 0, 0, 0, 0xFFFFFF, "line %d", i);
                while (!stop.Wait(1));
            });
        return loadResult;
    }
    bool throwOnPause = false;
    void ActivateLines(int role) override
    {
        // Thrown before anything is recorded, so a failed pause leaves activations, lastRole and
        // the trace as they were.
        if (role == ROLE_PAUSE && throwOnPause)
            throw std::runtime_error("pause failed");
        ++activations;
        lastRole = role;
        Trace("lines " + std::to_string(role));
    }
    void CheckCameras() override {}
    void CheckSensors(const std::function<void()>&) override
    {
        // Push is given the address of an element, so the list is cleared only after the loop. A
        // second check posts nothing until more is added.
        for (EVENT& ev : toPost)
            GetEventQueue()->Push(&ev);
        toPost.clear();
    }
    void PollInputs() override {}
    int Repair() override
    {
        // One element for each call, so the size is the number of repairs.
        repaired.push_back(1);
        Trace("repair");
        return 1;
    }
    void ResetPhone() override {}
    void EditPhoneList(QWidget*) override {}
    void SaveSettings() override {}
    SETTINGS_DATA& GetSettingsData() override { return settings; }
    std::string GetTitle() const override { return "Demo site"; }
    CKxUIMapBackground* GetBackground() override { return &background; }
    CKxUIMapObject* GetMapObject(int i) override { return Valid(i) ? sensors[static_cast<size_t>(i)].mark : nullptr; }
    bool GetMapPosition(int i, double& x, double& y) const override
    {
        // x and y stay untouched for a bad index; GetSensorPosition relies on that.
        if (!Valid(i))
            return false;
        x = sensors[static_cast<size_t>(i)].mark->at.x;
        y = sensors[static_cast<size_t>(i)].mark->at.y;
        return true;
    }
    // Compares addresses, not positions; an object of another site gives -1.
    int IndexOfMapObject(const CKxUIMapObject* o) const override
    {
        for (size_t i = 0; i < sensors.size(); ++i)
            if (sensors[i].mark == o)
                return static_cast<int>(i);
        return -1;
    }
    bool IsKxs(int i) const override { return Valid(i) && sensors[static_cast<size_t>(i)].kind == kSensorKindKxs; }
    void* camera = nullptr; // every sensor's camera, which has no video
    CVideoCaptureWnd* GetCameraVideo(int, void** c) override
    {
        *c = camera;
        return nullptr;
    }
    bool HasSetupSupervisors() const override { return setupSupervisor; }
    int CheckSetupSupervisor(const std::string& n, const std::string& p) override
    {
        // Accepts one fixed pair, compared exactly, and only while setupSupervisor is on.
        return setupSupervisor && n == "setup" && p == "file";
    }
    int CheckOperator(const std::string&) override { return 1; }
    // The lowest bit picks the slot, so any clip number stays inside the array: clip 3 lands in
    // slot 1.
    void OnDemoVideoTime(int clip, double seconds) override { demoTime[clip & 1] = seconds; }
    IPaneSensor* GetPaneSensorOf(const void*) const override { return nullptr; }
    // -1 means that no time has been reported for the slot.
    double demoTime[2] = {-1, -1};

    // IPaneSite
    IPaneSensor* GetSensor(int) const override { return nullptr; }
    bool GetTroubleListOption() const override { return false; }

    // IPumpSite
    bool GetSensor(int i, PUMP_SENSOR& out) override
    {
        if (!Valid(i))
            return false;
        const SENSOR& s = sensors[static_cast<size_t>(i)];
        // Cleared first, so nothing of a sensor read earlier into the same structure remains.
        out = PUMP_SENSOR{};
        out.sensor = s.mark;
        out.kind = s.kind;
        out.state = s.state;
        out.zoneSound = s.sound;
        return true;
    }
    void ResetSensor(int) override {}
    void OnPhoneAlarm(int) override {}
    void ProcessRules() override {}
    BOOL GetCameraPosition(int, int, double, double, double*, double*, double*) override { return FALSE; }
    double GetCaptureZoomScale() override { return 1.0; }

    // IDialogSite
    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    std::string GetSensorName(int i) const override { return Valid(i) ? sensors[static_cast<size_t>(i)].name : ""; }
    bool IsResettableKxs(int i) const override { return IsKxs(i); }
    // Only records the index; the sensor's state stays, so an alarmed one still reports 5
    // afterwards.
    void Reset(int i) override { resets.push_back(i); }
    void CmdResetKxs(int) override {}
    int GetZoneCount() const override { return 1; }
    std::string GetZoneName(int) const override { return "Zone"; }
    bool GetZoneSound(int) const override { return true; }
    void SetZoneSound(int, bool) override {}
    int GetSocketCount() const override { return 0; }
    CSocket* GetSocket(int) const override { return nullptr; }

    // IReportSite
    void GetSensorPosition(int i, float& x, float& y) const override
    {
        // Starts at zero, so an index out of range gives (0, 0).
        double dx = 0, dy = 0;
        GetMapPosition(i, dx, dy);
        x = static_cast<float>(dx);
        y = static_cast<float>(dy);
    }
    double GetSensorHeading(int) const override { return 0; }
    double GetWorldWidth() const override { return 500.0; }
    int GetBackgroundWidth() const override { return 800; }
    int GetBackgroundHeight() const override { return 400; }
    bool IsModified() const override { return false; }
    void SetModified(bool) override {}
    void DrawBackground(QPainter* dc, const RECT& rect) override { background.Draw(dc, &rect); }

    // IKxHiddenZoneSensors
    IKxHiddenZoneSwitch* GetHiddenZoneSwitch(int) override { return nullptr; }

    // An alarm of sensor i as its next check posts it.
    void Alarm(int i)
    {
        // The index must be valid, since the state is written without a check.
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_SENSOR_ALARM;
        ev.index = static_cast<WORD>(i);
        ev.color = 0x0000FF;
        GetLocalFileTime(ev.time);
        SetEventText(ev, GetSensorName(i) + " sensor alarm");
        // The state changes now, while the event waits for the next CheckSensors.
        sensors[static_cast<size_t>(i)].state = 5;
        toPost.push_back(ev);
    }

private:
    // Runs before each cast to size_t, which would turn -1 into a huge index.
    bool Valid(int i) const { return i >= 0 && i < static_cast<int>(sensors.size()); }
};

} // namespace fake
