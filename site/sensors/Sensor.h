// What every sensor shares: its place in the site's list and zone, the camera that
// watches it and how to aim it at a target, the digital input and relay output links,
// the property pane and the redraw bookkeeping.
#pragma once

#include "devices/DirectIO.h"
#include "devices/Socket.h"
#include "site/events/Event.h"
#include "site/sensors/SensorSite.h"
#include "site/sensors/Transform.h"
#include "site/sensors/Visual.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

class CVideoCamera;
class CZone;

class CSensor : public CVisual, public IHostLinkSensor
{
public:
    CSensor();
    ~CSensor() override;

    // Stores, then the zone recomputes its state.
    void SetState(int state) override;
    void Enable(BOOL on) override;
    void Reset() override;
    // A box in the state colour (48 x 20 with the name, else 4 x 4).
    BOOL DrawMark(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom, BOOL blink,
                  BOOL withName, RECT* out) override;

    // The periodic step of the sensor kinds (every 250 ms); nothing here.
    virtual void CheckState() {}
    // Every new value of every input link, in link order, becomes OnCommand.
    virtual void PollInputs();
    virtual void SetPropertyWnd(ISensorPropertyWnd* pane) { m_pPropertyWnd = pane; }
    virtual void UpdateSensorProperty();
    // Commands from the digital inputs: only logged here.
    virtual void OnCommand(int command, int on);
    // The site found no working line for the sensor: not responding until it answers.
    virtual void OnLineMissing() { SetState(STATE_NOT_RESPONSE); }

    // The camera position that shows a target (azimuth in the sensor's degrees, distance
    // in metres); FALSE without a PTZ camera, for a placement that is not there, or for
    // values that are not finite (outputs untouched).
    BOOL GetCameraPosition(int placement, double azimuth, double distance, double* pan, double* tilt,
                           double* zoom) const;
    // Tilt-table entry of the distance's 20 m band, bounded to 0 to 9.
    double GetTilt(double distance) const;
    // Switches the first output link with that event key.
    void OnEvent(int key, int on);
    // A new background in every map window, and a new map picture for the report.
    void RedrawSensor();

    // Set-up while the site is built.
    void SetSensorArray(ISensorSite* site) { m_pSite = site; }
    ISensorSite* GetSensorArray() const { return m_pSite; }
    void SetSensorIndex(int index) { m_nSensorIndex = index; }
    int GetSensorIndex() const { return m_nSensorIndex; }
    void SetZoneIndex(int index) { m_nZoneIndex = index; }
    int GetZoneIndex() const { return m_nZoneIndex; }
    void SetZone(CZone* zone) { m_pZone = zone; }
    CZone* GetZone() const { return m_pZone; }
    virtual void SetCamera(CVideoCamera* camera) { m_pCamera = camera; }
    CVideoCamera* GetCamera() const { return m_pCamera; }
    // Table mode: pan offset (degrees) and the ten tilts per 20 m band.
    void SetAiming(BOOL byTransform, double panOffset, const double tilt[10]);
    // Placement 0 or 1 (head h uses placement h); others are refused (FALSE).
    BOOL SetPlacement(int index, double x, double y, double z, double a1, double a2, double a3);
    const CTransform* GetPlacement(int index) const;
    BOOL GetAimByTransform() const { return m_bAimByTransform; }
    void SetConfigType(int type, int index)
    {
        m_nConfigType = type;
        m_nConfigIndex = index;
    }
    int GetConfigType() const { return m_nConfigType; }
    int GetConfigIndex() const { return m_nConfigIndex; }
    void SetHostAddress(int address) { m_nHostAddress = address; }
    void SetImageCount(int count) { m_nImageCount = count; }
    int GetImageCount() const { return m_nImageCount; }
    ISensorPropertyWnd* GetPropertyWnd() const { return m_pPropertyWnd; }
    CDirectInputSet& GetInputs() { return m_inputs; }
    CDirectOutputSet& GetOutputs() { return m_outputs; }

    // The host link's view (read on its thread: the state is atomic, the rest is fixed
    // once the site is built).
    int GetHostAddress() const override { return m_nHostAddress; }
    int GetHostState() const override { return GetState(); }
    int GetSiteIndex() const override { return m_nSensorIndex; }
    std::string GetSensorName() const override { return GetName(); }

    // printf into a string (outside text only ever as an argument).
    static std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // What "%0.<decimals>f" prints, appended (the target texts, one per target).
    static void AppendFixed(std::string& out, double value, int decimals);

protected:
    // Builds a record stamped now with this sensor's index and posts it; 0 when there
    // is no queue or it is full. The text is cut to 64 characters.
    int PostEvent(BYTE kind, COLORREF colour, void* object, std::string_view text, const void* payload = nullptr,
                  size_t payloadSize = 0);
    // The camera when it is a PTZ camera.
    class CVideoCameraPTZ* GetPTZCamera() const;

    // While one lives, the events the sensor posts share one time stamp: those of one
    // check happen at its "now" (and a busy check reads the clock once).
    class CCheckStamp
    {
    public:
        explicit CCheckStamp(CSensor& sensor) : m_sensor(sensor)
        {
            m_sensor.m_bStampValid = false;
            m_sensor.m_bInCheck = true;
        }
        ~CCheckStamp() { m_sensor.m_bInCheck = false; }
        CCheckStamp(const CCheckStamp&) = delete;
        CCheckStamp& operator=(const CCheckStamp&) = delete;

    private:
        CSensor& m_sensor;
    };

    int m_nSensorIndex = -1;
    int m_nZoneIndex = -1;
    CZone* m_pZone = nullptr;
    ISensorSite* m_pSite = nullptr;
    CVideoCamera* m_pCamera = nullptr;
    BOOL m_bAimByTransform = FALSE;
    double m_dPanOffset = 0.0;
    double m_dTilt[10] = {};
    std::unique_ptr<CTransform> m_pPlacement[2];
    int m_nConfigType = -1;
    int m_nConfigIndex = -1;
    int m_nHostAddress = -1;
    ISensorPropertyWnd* m_pPropertyWnd = nullptr;
    CDirectInputSet m_inputs;
    CDirectOutputSet m_outputs;
    int m_nImageCount = 5;

private:
    bool m_bInCheck = false;
    bool m_bStampValid = false;
    FILETIME m_ftStamp{};
};
