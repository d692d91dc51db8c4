// The console's glue to the report engine: the sensors and event kinds of each period,
// every event with its alarm position, the map picture, and when a period ends.
#pragma once

#include "core/gui/KxGdi.h"
#include "report/KxReport.h"
#include "site/events/Event.h"

#include <string>

class QPainter;
class QWidget;

// What the glue needs of the site model; the console's sensor array implements it.
class IReportSite
{
public:
    virtual ~IReportSite() = default;
    virtual int GetSensorCount() const = 0;
    virtual std::string GetSensorName(int index) const = 0;
    // The unit-square map position.
    virtual void GetSensorPosition(int index, float& x, float& y) const = 0;
    // Degrees of a KXS sensor's zero direction; 0 for other kinds.
    virtual double GetSensorHeading(int index) const = 0;
    // The map background: world width in metres and its picture's pixel size.
    virtual double GetWorldWidth() const = 0;
    virtual int GetBackgroundWidth() const = 0;
    virtual int GetBackgroundHeight() const = 0;
    // Set whenever a sensor is redrawn on the map.
    virtual bool IsModified() const = 0;
    virtual void SetModified(bool modified) = 0;
    // The map and every sensor's background drawing over the whole of rect.
    virtual void DrawBackground(QPainter* dc, const RECT& rect) = 0;
};

class CReport : public CKxReport
{
public:
    static constexpr int64_t kMaxPeriodMs = 24LL * 3600 * 1000;
    static constexpr int64_t kCalmMs = 3600LL * 1000;
    static constexpr int kMaxBackground = 1000;
    static constexpr double kDegree = 0.01745277777777778; // as the stored positions were always computed
    static constexpr BYTE kFilterOrder[] = {2, 3, 4, 5, 6, 8, 20, 17, 24, 26, 23, 25, 1, EVENT_LOGON};

    // clock: the activity spans and the day (null: the process clock).
    explicit CReport(plat::Clock* clock = nullptr);
    ~CReport() override;

    void SetSensorArray(IReportSite* site) { m_pSite = site; }

    int OnCreate() override;
    int OnStoreFailure(const char* text) override;
    // The engine's result, 1 for a kind that is not stored, 0 after an exception.
    int Write(EVENT* ev);
    void OnTimer();
    // A pump pass's batch, for the pump's outputs (report null: none). The end also runs
    // while a throw leaves the pass, so nothing escapes from it: a throw is logged as
    // function of object, the output's own.
    static void BeginPass(CReport* report);
    static void EndPass(CReport* report, const void* object, const char* function);
    int StoreBackground();
    void MarkActivity();

    // The browser and the setup dialog, modal over parent. The setup's result is the
    // dialog's; the new storage days are the engine's (GetMaxStoreTime).
    int Dlg_DoModal(QWidget* parent);
    int DlgSetup_DoModal(QWidget* parent);

    bool IsActive() const { return m_bActive; }
    int GetDay() const { return m_nDay; }
    // Where an alarm is stored; false when the map gives no position (W or bh is 0).
    static bool AlarmPosition(float sensorX, float sensorY, double heading, double angle, double distance,
                              double worldWidth, int bw, int bh, float& x, float& y);
    // The stored picture's size: at most kMaxBackground on the longer side.
    static void BackgroundSize(int w, int h, int& cx, int& cy);

private:
    int WriteLocked(EVENT* ev);

    plat::Clock* m_pClock;
    IReportSite* m_pSite = nullptr;
    bool m_bActive = false;
    int64_t m_lastActivity = 0;  // monotonic ms
    int64_t m_firstActivity = 0; // monotonic ms
    int m_nDay = -1;
};
