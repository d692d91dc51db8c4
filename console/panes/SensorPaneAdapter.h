// A site sensor as the trouble list and the property panes see it, and the property
// pane as the sensor sees it. The console's sensor array keeps one per sensor.
#pragma once

#include "console/panes/PaneSensor.h"
#include "site/sensors/SensorSite.h"

class CSensor;
class CSensorDC;
class CSensorSurface;
class CSensorKXS;
class CSensorTQM;

class CSensorPaneAdapter : public IPaneSensor, public ISensorPropertyWnd
{
public:
    explicit CSensorPaneAdapter(CSensor* sensor);
    ~CSensorPaneAdapter() override;
    CSensorPaneAdapter(const CSensorPaneAdapter&) = delete;
    CSensorPaneAdapter& operator=(const CSensorPaneAdapter&) = delete;

    CSensor* GetSensor() const { return m_pSensor; }
    CPropertySensorWnd* GetPane() const { return m_pPane; }

    int GetKind() const override;
    int GetState() const override;
    std::string GetName() const override;
    COLORREF GetColor(BOOL blink) const override;
    double GetX() const override;
    double GetY() const override;
    int GetImageCount() const override;
    void DrawPicture(QPainter* dc, const RECT& rect) override;
    void SetPropertyWnd(CPropertySensorWnd* pane) override;

    bool IsOnline() const override;
    bool IsUploading() const override;
    int GetUploadProgress() const override;
    int GetOperationMode() const override;
    bool GetHZSwitch(int zone) const override;
    void SwitchHZ(int zone, bool on) override;

    int GetInputCount() const override;
    bool GetInputPosition(int input, double& x, double& y) const override;
    COLORREF GetInputColor(int input, BOOL blink) const override;

    // The sensor's call-back: the pane re-reads it.
    void UpdateSensorProperty(CSensor* sensor) override;

private:
    // The KXS or TQM sensor's view, or none.
    CSensorSurface* GetView() const;

    CSensor* m_pSensor;
    CSensorKXS* m_pKxs;
    CSensorDC* m_pDc;
    CSensorTQM* m_pTqm;
    CPropertySensorWnd* m_pPane = nullptr;
};
