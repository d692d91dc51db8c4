// The sensor property pane: the sensor the console last brought to the screen. A KXS
// sensor shows its surface picture with five hidden-zone toggles, a dry-contact sensor
// its template with a blinking mark per input, a TQM sensor its picture.
#pragma once

#include "console/panes/PaneSensor.h"
#include "core/gui/KxMemoryDC.h"

#include <QIcon>
#include <QWidget>

class QToolButton;

class CPropertySensorWnd : public QWidget
{
public:
    CPropertySensorWnd();
    // Detaches itself from its sensor, which would otherwise call a pane that is gone.
    ~CPropertySensorWnd() override;

    virtual BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    virtual void SetBlink(BOOL blink);
    virtual void SetSensor(IPaneSensor* sensor);
    // Called by the sensor when its state changed.
    virtual void OnSensorChanged();
    // Where the pane stands in the frame's client rectangle: the largest centred square.
    virtual void RecalcLayout(const QRect& client, QRect& out) const;
    virtual void OnDraw(QPainter* dc);

    void SetSite(IPaneSite* site) { m_pSite = site; }
    void SetHost(IPaneHost* host) { m_pHost = host; }
    IPaneSensor* GetSensor() const { return m_pSensor; }
    BOOL GetBlink() const { return m_bBlink; }

    // The largest rectangle of that width-to-height ratio centred in client: the extent
    // rounded to the nearest pixel, each margin half the leftover rounded down.
    static QRect Fit(const QRect& client, double aspect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    CKxMemoryDC m_dc;
    BOOL m_bBlink = FALSE;
    IPaneSensor* m_pSensor = nullptr;
    IPaneSite* m_pSite = nullptr;
    IPaneHost* m_pHost = nullptr;
};

class CPropertyKXSWnd : public CPropertySensorWnd
{
public:
    static constexpr int kZones = 5;
    static constexpr int kButton = 30;
    static constexpr int kFirstId = 1044;

    BOOL Create(QWidget* parent, int x, int y, int cx, int cy) override;
    void SetSensor(IPaneSensor* sensor) override;
    void OnSensorChanged() override;
    void RecalcLayout(const QRect& client, QRect& out) const override;
    void OnDraw(QPainter* dc) override;
    // A click on any toggle: the supervisor confirms, then every zone is switched to
    // its toggle and each change is listed.
    void OnSwitchHZ();

    QToolButton* Button(int zone) const { return m_pButtons[zone]; }
    static QIcon ZoneIcon(int zone, bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowSwitches();

    QToolButton* m_pButtons[kZones] = {};
    QIcon m_icons[2][kZones];
};

class CPropertyDCWnd : public CPropertySensorWnd
{
public:
    static constexpr int kMark = 6;
    void SetSensor(IPaneSensor* sensor) override;
    void OnDraw(QPainter* dc) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void StretchTemplate();
    CKxMemoryDC m_template;
};

class CPropertyTQMWnd : public CPropertySensorWnd
{
public:
    void OnDraw(QPainter* dc) override;
};

class CPropertySensorFrameWnd : public QWidget
{
public:
    CPropertySensorFrameWnd();
    ~CPropertySensorFrameWnd() override;

    BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    void SetSite(IPaneSite* site);
    void SetHost(IPaneHost* host);
    // Shows the pane of the sensor's kind with it (the others get none).
    void SelectSensor(IPaneSensor* sensor);
    void UpdateInfo(BOOL blink);

    IPaneSensor* GetSelected() const { return m_pSelected; }
    CPropertyKXSWnd* KxsPane() const { return m_pKxs; }
    CPropertyDCWnd* DcPane() const { return m_pDc; }
    CPropertyTQMWnd* TqmPane() const { return m_pTqm; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    IPaneSensor* m_pSelected = nullptr;
    CPropertyKXSWnd* m_pKxs = nullptr;
    CPropertyDCWnd* m_pDc = nullptr;
    CPropertyTQMWnd* m_pTqm = nullptr;
};
