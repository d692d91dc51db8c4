// What the sensor tests share: the Qt application the pictures need, a site with an
// event queue that the tests read back, and a KXS facet that records its commands.
#pragma once

#include "devices/DeviceKXS.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "site/events/Event.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorSite.h"
#include "tests/kit/Waits.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sensortest {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "ovra_site_sensor_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class FakeSite : public ISensorSite
{
public:
    CEventQueue* GetEventQueue() override { return &queue; }
    void SetModified() override { ++modified; }

    // Every posted record so far, oldest first (the queue is emptied).
    std::vector<EVENT> Drain()
    {
        EVENT ev;
        while (queue.Pop(&ev))
            events.push_back(ev);
        return events;
    }
    int Count(int kind)
    {
        Drain();
        int n = 0;
        for (const EVENT& e : events)
            n += e.kind == kind;
        return n;
    }
    // The scenario as a person reads it: "t=4.0 kind 5 ...".
    void Print(const char* title)
    {
        Drain();
        std::printf("%s\n", title);
        for (const EVENT& e : events)
            std::printf("  kind %2d colour %06X \"%.*s\"\n", e.kind, static_cast<unsigned>(e.color),
                        static_cast<int>(GetEventText(e).size()), GetEventText(e).data());
    }

    CEventQueue queue{KX_EVENT_QUEUE_SIZE}; // as the application's
    std::vector<EVENT> events;
    int modified = 0;
};

// A sensor's scenario on the fake clock: the checks of the 250 ms timer, each posted
// record kept with its time since the start.
class Scenario
{
public:
    struct Posted
    {
        int64_t ms; // since the start of the scenario
        EVENT ev;
    };

    // Installs the fake clock for the sensor's checks; the scenario's time starts now.
    void Begin(CSensor& sensor)
    {
        plat::SetClock(&clock);
        start = clock.MonotonicMs();
        m_sensor = &sensor;
    }
    void End() { plat::SetClock(nullptr); }

    int64_t Now() const { return clock.MonotonicMs() - start; }
    // One check, keeping what it posted with the time.
    void Check()
    {
        m_sensor->CheckState();
        EVENT ev;
        while (site.queue.Pop(&ev))
            posted.push_back({Now(), ev});
    }
    // Checks every 250 ms until the scenario time t (ms), the last one at t.
    void RunTo(int64_t t)
    {
        while (Now() < t) {
            clock.Advance(std::min<int64_t>(250, t - Now()));
            Check();
        }
    }
    int Count(int kind) const
    {
        int n = 0;
        for (const auto& p : posted)
            n += p.ev.kind == kind;
        return n;
    }
    std::string Text(size_t i) const { return std::string(GetEventText(posted.at(i).ev)); }

    plat::FakeClock clock;
    int64_t start = 0;
    FakeSite site;
    std::vector<Posted> posted;

private:
    CSensor* m_sensor = nullptr;
};

class RecordingFacet : public CDeviceKXS
{
public:
    int CmdReset() override { return Note("reset"); }
    int CmdRestart() override { return Note("restart"); }
    int CmdEnable(int on) override { return Note(on ? "enable 1" : "enable 0"); }
    int CmdGetHzData() override { return Note("get hz"); }
    int CmdSetHzData(const KXS_HZ_ARRAY& zones) override
    {
        uploads.push_back(zones);
        return Note("set hz");
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const auto& c : commands)
            n += c == what;
        return n;
    }

    std::vector<std::string> commands;
    std::vector<KXS_HZ_ARRAY> uploads;

private:
    int Note(const char* what)
    {
        commands.emplace_back(what);
        return 1;
    }
};

// A shown map window over a plain picture: 1000 x 1000 pixels for 1000 m, drawn at
// 400 x 400, so 0.4 pixels per metre and the map's centre at pixel (200, 200).
class MapFixture
{
    struct AppFirst
    {
        AppFirst() { App(); }
    } m_app;

public:
    MapFixture()
    {
        QImage ground(1000, 1000, QImage::Format_RGB32);
        ground.fill(qRgb(0, 0, 0));
        const std::string path = plat::JoinPath(dir.Path(), "ground.png");
        ground.save(QString::fromStdString(path));
        background.Load(path.c_str(), nullptr, 1000.0);
        dialog.resize(400, 400);
        wnd.Create(&dialog, &background, 0, 0, 400, 400);
        wnd.show();
        dialog.show();
        Settle();
    }
    void Settle()
    {
        wnd.GetBackgroundThread().WaitForRendering(kit::kEventuallyMs);
        QCoreApplication::sendPostedEvents(nullptr, kKxMapBackgroundEvent);
    }
    // The background (after a new rendering) with the foreground on top.
    QImage Picture()
    {
        QImage img(wnd.width(), wnd.height(), QImage::Format_RGB32);
        img.fill(0);
        QPainter p(&img);
        wnd.PaintClient(&p);
        return img;
    }

    plat::TempDir dir;
    CKxUIMapBackground background;
    QWidget dialog;
    CKxUIMapZoomWnd wnd;
};

inline QRgb Rgb(COLORREF c)
{
    return qRgb(RedOf(c), GreenOf(c), BlueOf(c));
}

} // namespace sensortest
