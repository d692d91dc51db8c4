// A site for the report glue: sensors on a map of a given size, drawn in one colour.
#pragma once

#include "console/report/Report.h"

#include <QPainter>

#include <string>
#include <vector>

// The position is a fraction of the map's width and height, so the defaults lie in its centre; the
// heading is in degrees.
struct FakeReportSensor
{
    std::string name;
    float x = 0.5f;
    float y = 0.5f;
    double heading = 0;
};

// The getters read the public fields at each call, so a test can change the map or a sensor
// between two calls of the report.
class FakeReportSite : public IReportSite
{
public:
    std::vector<FakeReportSensor> sensors;
    double worldWidth = 1000;
    int bw = 800;
    int bh = 800;
    bool modified = false;
    int draws = 0;

    int GetSensorCount() const override { return static_cast<int>(sensors.size()); }
    // The index is not checked; it must be below GetSensorCount.
    std::string GetSensorName(int i) const override { return sensors[static_cast<size_t>(i)].name; }
    void GetSensorPosition(int i, float& x, float& y) const override
    {
        x = sensors[static_cast<size_t>(i)].x;
        y = sensors[static_cast<size_t>(i)].y;
    }
    double GetSensorHeading(int i) const override { return sensors[static_cast<size_t>(i)].heading; }
    double GetWorldWidth() const override { return worldWidth; }
    int GetBackgroundWidth() const override { return bw; }
    int GetBackgroundHeight() const override { return bh; }
    bool IsModified() const override { return modified; }
    void SetModified(bool m) override { modified = m; }
    // Counts the call, so that a test can tell a redraw, and leaves the modified flag alone:
    // clearing that is up to the report.
    void DrawBackground(QPainter* dc, const RECT& r) override
    {
        ++draws;
        dc->fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), QColor(0, 128, 0));
    }
};
