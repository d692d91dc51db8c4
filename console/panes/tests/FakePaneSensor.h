// Sensors, a site and a main dialog for the panes: every value set by hand.
#pragma once

#include "console/panes/PaneSensor.h"
#include "site/events/Event.h"

#include <QPainter>

#include <memory>
#include <string>
#include <vector>

// A sensor whose answers are plain public fields, so a test sets a condition by assignment and
// then lets the pane read it. Calls that change the sensor are recorded for the test to compare.
// The default is a normal one: state 1, online, not uploading, mode 0. The default colours are red
// with blink off and yellow with blink on, as a COLORREF has red in its lowest byte.
class FakePaneSensor : public IPaneSensor
{
public:
    FakePaneSensor(int kind, std::string name)
        : kind(kind), name(std::move(name))
    {
    }
    int kind;
    std::string name;
    int state = 1;
    COLORREF colors[2] = {0x0000FF, 0x00FFFF}; // blink off, on
    double x = 0.5, y = 0.5;
    int imageCount = 5;
    QColor picture = QColor(0, 0, 200);
    int pictureDraws = 0;
    bool online = true, uploading = false;
    int progress = 0, mode = 0;
    bool hz[5] = {};
    // Each SwitchHZ call in order, including those that leave the value as it was, so a test sees
    // what was sent and not just the result.
    std::vector<std::pair<int, bool>> switches;
    CPropertySensorWnd* pane = nullptr;
    int paneCalls = 0;
    struct Input
    {
        double x, y;
        COLORREF colors[2];
    };
    std::vector<Input> inputs;

    int GetKind() const override { return kind; }
    int GetState() const override { return state; }
    std::string GetName() const override { return name; }
    COLORREF GetColor(BOOL blink) const override { return colors[blink ? 1 : 0]; }
    double GetX() const override { return x; }
    double GetY() const override { return y; }
    int GetImageCount() const override { return imageCount; }
    void DrawPicture(QPainter* dc, const RECT& r) override
    {
        ++pictureDraws;
        dc->fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), picture);
    }
    void SetPropertyWnd(CPropertySensorWnd* p) override
    {
        pane = p;
        ++paneCalls;
    }
    bool IsOnline() const override { return online; }
    bool IsUploading() const override { return uploading; }
    int GetUploadProgress() const override { return progress; }
    int GetOperationMode() const override { return mode; }
    bool GetHZSwitch(int z) const override { return hz[z]; }
    void SwitchHZ(int z, bool on) override
    {
        hz[z] = on;
        switches.emplace_back(z, on);
    }
    int GetInputCount() const override { return static_cast<int>(inputs.size()); }
    // Reports success without checking the index: i must be below GetInputCount().
    bool GetInputPosition(int i, double& ix, double& iy) const override
    {
        ix = inputs[static_cast<size_t>(i)].x;
        iy = inputs[static_cast<size_t>(i)].y;
        return true;
    }
    COLORREF GetInputColor(int i, BOOL blink) const override { return inputs[static_cast<size_t>(i)].colors[blink ? 1 : 0]; }
};

// Plays the site and the host at once, so a test passes the same object to both setters. Clicks
// that ask for a sensor are collected in shown, and supervisor decides the answer to a
// confirmation.
class FakePaneSite : public IPaneSite, public IPaneHost
{
public:
    // Held by pointer, so the addresses that Add returns stay valid while the vector grows. The
    // sensors live as long as the site.
    std::vector<std::unique_ptr<FakePaneSensor>> sensors;
    bool option = false;
    bool supervisor = true;
    std::vector<IPaneSensor*> shown;
    CEventQueue queue{32};

    FakePaneSensor* Add(int kind, const std::string& name)
    {
        sensors.push_back(std::make_unique<FakePaneSensor>(kind, name));
        return sensors.back().get();
    }
    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    IPaneSensor* GetSensor(int i) const override { return sensors[static_cast<size_t>(i)].get(); }
    bool GetTroubleListOption() const override { return option; }
    CEventQueue* GetEventQueue() override { return &queue; }
    void ShowSensor(IPaneSensor* s) override { shown.push_back(s); }
    bool ConfirmSupervisor() override { return supervisor; }
};
