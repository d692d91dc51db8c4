// The UI side of a pan-tilt-zoom camera: a camera of the routing graph that commands its
// PTZ facet one command per readiness, repeats held moves with a growing speed, and
// hands Doppler notifications on to its KXS sensor.
#pragma once

#include "core/base/KxQueue.h"
#include "devices/DevicePTZ.h"
#include "drivers/doppler/KxNetMessageDopler.h"
#include "video/model/VideoDevice.h"

#include <array>
#include <cstdint>

class CVideoCameraPTZ : public CVideoCamera, public IDevicePTZOwner
{
public:
    enum : uint8_t { PTZ_READY = 0, PTZ_POSITION = 1, PTZ_DOPLER_SECTORS = 2, PTZ_DOPLER_ALARM = 3,
                     PTZ_DOPLER_REPLY = 4 };
    struct PTZEVENT
    {
        uint8_t kind = PTZ_READY;
        double position[3] = {}; // pan, tilt, zoom (kind 1)
        DOPLER_MASK sectors;     // kind 2
        int values[3] = {};      // kind 3: value, angle; kind 4: on, parameter 1, parameter 2
    };
    using Queue = CKxQueueP<PTZEVENT, 100>;
    using ZoomTable = std::array<double, 10>;

    // A camera whose driver never answers takes a new command after this long.
    static constexpr int64_t kForceReadyMs = 10000;

    CVideoCameraPTZ();
    ~CVideoCameraPTZ() override;

    // Set-up by the site builder.
    void SetDevice(CDevicePTZ* device);
    CDevicePTZ* GetDevice() const { return m_pDevice; }
    void SetZoomTable(const ZoomTable& table) { m_zoomTable = table; }
    // Taken only from a KXS sensor (NULL unlinks).
    void SetLinkedSensor(IVideoSensor* sensor);
    IVideoSensor* GetLinkedSensor() const { return m_pLinkedSensor; }
    void SetDoplerParams(int param1, int param2);

    // Commands: sent when the camera is ready, which then waits for the device again.
    BOOL CmdReset();
    BOOL CmdSetPTZ(double pan, double tilt, double zoom);
    BOOL CmdGetDoplerHZ();
    // A move given while busy stays pending; a move below full speed with a step is held
    // and repeated at speed + step each time the camera is ready again.
    BOOL CmdPan(double speed, int direction, double step);
    BOOL CmdTilt(double speed, int direction, double step);
    BOOL CmdZoom(double speed, int direction, double step);
    BOOL CmdIris(double value);
    BOOL CmdWiper(int on);
    BOOL CmdDopler(int on);
    BOOL SetWiper(int on);
    BOOL SetDopler(int on);
    // The day or the night iris of the site.
    BOOL SetIrisDay(BOOL day);

    // Zoom for a target at distance metres: the table entry of its 20 m band.
    double GetZoomForDistance(double distance) const;

    // UI thread: applies the device's notifications.
    void CheckQueue();
    // UI thread, every 50 ms: notifications, the video request, then one pending command.
    void CheckState() override;

    // Device thread pushers.
    void OnPosition(double pan, double tilt, double zoom) override;
    void OnDoplerSectors(const DOPLER_MASK& sectors) override;
    void OnDoplerAlarm(const int* alarm) override;
    void OnDoplerReply(const int* reply) override;
    void OnReady() override;

    BOOL IsReady() const { return m_bReady; }
    BOOL IsPositionKnown() const { return m_bPositionKnown; }
    double GetPan() const { return m_dPan; }
    double GetTilt() const { return m_dTilt; }
    double GetZoom() const { return m_dZoom; }
    BOOL GetIrisDay() const { return m_bIrisDay; }
    BOOL GetWiper() const { return m_bWiper; }
    BOOL GetDopler() const { return m_bDopler; }
    int GetMoveFlags() const { return m_nMoveFlags; }
    Queue& GetNotificationQueue() { return m_queue; }

private:
    enum Axis { AXIS_PAN, AXIS_TILT, AXIS_ZOOM };
    BOOL CmdMove(Axis axis, double speed, int direction, double step);
    void BecomeNotReady();
    // Sends the pending command of slot (0-2 moves, 3 wiper, 4 iris, 5 Doppler).
    void PerformPending(int slot);
    bool IsPending(int slot) const;

    CDevicePTZ* m_pDevice = nullptr;
    BOOL m_bIrisDay = TRUE;
    BOOL m_bWiper = FALSE;
    BOOL m_bDopler = FALSE;
    BOOL m_bReady = FALSE;
    BOOL m_bPositionKnown = FALSE;
    double m_dPan = 0;
    double m_dTilt = 0;
    double m_dZoom = 0;
    Queue m_queue;
    int m_nMoveFlags = 0;
    double m_dSpeed[3] = {};
    double m_dStep[3] = {};
    BOOL m_bWiperPending = FALSE;
    int m_nWiperValue = 0;
    BOOL m_bIrisPending = FALSE;
    double m_dIrisValue = 0;
    BOOL m_bDoplerPending = FALSE;
    int m_nDoplerValue = 0;
    ZoomTable m_zoomTable{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    int64_t m_nNotReadyTime = 0;
    IVideoSensor* m_pLinkedSensor = nullptr;
    int m_nDoplerParam1 = 0;
    int m_nDoplerParam2 = 0;
    // Where the next check starts looking for a pending command, so that no pending
    // command waits behind a held move.
    int m_nNextPending = 0;
};
