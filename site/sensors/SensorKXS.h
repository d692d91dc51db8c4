// The site model's view of one scanning KXS sensor. Device threads report through the
// owner interface of its facet into the sensor's own queue; every 250 ms CheckState
// drains it on the UI thread, keeps targets, hidden zones and calibration tables, runs
// the state machine, posts events and switches the relay outputs.
#pragma once

#include "core/base/KxQueue.h"
#include "devices/DeviceKXS.h"
#include "site/config/BorderKXS.h"
#include "site/sensors/Sensor.h"
#include "site/views/KxsDrawing.h"
#include "site/views/SensorViews.h"
#include "video/model/VideoSiteLinks.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

namespace OFNS {
class COFDeviceKXS;
}

class CSensorKXS : public CSensor, public IDeviceKXSOwner, public IVideoSensor
{
public:
    struct KXSEVENT
    {
        enum : uint8_t {
            ET_TARGET = 0,
            ET_RESET = 1,
            ET_POWER = 2,
            ET_CONNECTION = 3,
            ET_GET_HZ = 4,
            ET_GET_HZ_PROGRESS = 5,
            ET_SET_HZ = 6,
            ET_SET_HZ_PROGRESS = 7,
            ET_GET_CT = 8,
            ET_GET_CT_PROGRESS = 9,
            ET_SET_CT = 10,
            ET_SET_CT_PROGRESS = 11,
            ET_OPERATION_MODE = 12,
        };
        uint8_t type = ET_TARGET;
        SYSTEMTIME time{}; // local time when queued (shown)
        int64_t ms = 0;    // monotonic time when queued (durations)
        KXS_TARGET target{};
        int power = 0;
        int online = 0;
        int progress = 0;
        int mode = 0;
        // Set only for the types that carry them; shared and never changed once queued.
        std::shared_ptr<const KXS_HZ_ARRAY> hz;
        std::shared_ptr<const KXS_CALIBRATION_TABLE> table;
    };
    using Queue = CKxQueueP<KXSEVENT, 100>;

    // Target kinds of the record.
    enum : int { TARGET_NORMAL = 0, TARGET_WIDE = 4, TARGET_BLIND = 20, TARGET_DOPLER = 111 };
    enum : int { HEAD_MASTER = 0, HEAD_SLAVE = 1, HEAD_DOPLER = 111 };
    enum : int { MODE_DETECTION = 1, MODE_STUDY = 2 };
    static constexpr int kMaxTargets = 100;
    static constexpr int kSwitches = 5;
    static constexpr int64_t kAlarmHoldMs = 10000;
    static constexpr int64_t kSeriesGapMs = 2000;
    static constexpr int64_t kDoplerOffMs = 10000;
    // A reset the device never confirms stops dropping targets after this long.
    static constexpr int64_t kResetPendingMs = 10000;

    CSensorKXS();
    // Lets go of its facet and camera: both outlive the sensor, or are taken away first
    // with SetFacet(nullptr) and SetCamera(nullptr); the line must not report any more.
    ~CSensorKXS() override;

    // Device side (any thread): each queues one record stamped now.
    void OnTarget(int head, int kind, double angle, double distance) override;
    void OnReset() override;
    void OnConnection(int online) override;
    void OnPower(int normal) override;
    void OnGetHZ(const KXS_HZ_ARRAY& zones) override;
    void OnGetHZProgress(int progress) override;
    void OnSetHZ(const KXS_HZ_ARRAY& zones) override;
    void OnSetHZProgress(int progress) override;
    void OnGetCT(const KXS_CALIBRATION_TABLE& table) override;
    void OnGetCTProgress(int progress) override;
    void OnSetCT(const KXS_CALIBRATION_TABLE& table) override;
    void OnSetCTProgress(int progress) override;
    void OnOperationMode(int mode) override;
    void SetSpyMode(int spy) override { m_nSpyMode.store(spy); }
    double GetRange() const override { return m_dRange; }

    // The Doppler camera (UI thread).
    int GetSensorKind() const override { return CVisual::KIND_KXS; }
    void SetDoplerSectors(const DOPLER_MASK& sectors) override;
    void OnDoplerAlarm(int value, int angle) override;

    // UI side.
    void CheckState() override;
    // Offline from the start: the next check times it out.
    void OnLineMissing() override { m_nOnline = 0; }
    void SetFacet(CDeviceKXS* facet);
    CDeviceKXS* GetFacet() const { return m_pFacet; }
    void Enable(BOOL on) override;
    void Reset() override;
    // A reset (restart: a restart) of the device; targets are dropped until it confirms,
    // at most kResetPendingMs. The target list stays. Returns 1.
    int CmdReset(int restart);
    void OnCommand(int command, int on) override;
    // minutes 0 is off.
    void SetAutoReset(BOOL enabled, int minutes);
    // Hidden-zone switch 1 to 5 as zone 0 to 4; sent at the next check.
    BOOL SwitchHZ(int zone, BOOL on);
    // A PTZ camera also forwards its Doppler notifications to the sensor.
    void SetCamera(CVideoCamera* camera) override;

    // The camera position for a target of head h: placement h (a Doppler target uses 0).
    BOOL GetTargetCameraPosition(int head, double angle, double distance, double* pan, double* tilt,
                                 double* zoom) const;

    // Map drawing.
    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override;
    BOOL HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect) override;
    void OnUIMapDrawBackground(QPainter* dc, int x, int y, double pixelsPerUnit) override;

    // Set-up while the site is built (before any device thread runs).
    void SetHeading(double heading);
    void SetRange(double range);
    void SetBorder(const CBorderKXS& border);
    // The three above at once, the view drawn once.
    void SetGeometry(double range, const CBorderKXS& border, double heading);
    void SetDebugPrefix(int on) { m_nDebugPrefix = on; }
    // The shown hidden zones into the configuration object's list (the file has none).
    void FillHiddenZones(OFNS::COFDeviceKXS& config) const;

    // What the property pane and the tests read.
    double GetHeading() const { return m_dHeading; }
    const CBorderKXS& GetBorder() const { return m_border; }
    const std::deque<KXS_TARGET>& GetTargets() const { return m_targets; }
    const CHiddenZoneList& GetShownHZ() const { return m_shownHZ; }
    const KXS_HZ_ARRAY& GetDeviceHZ() const { return m_deviceHZ; }
    const KXS_HZ_ARRAY& GetBaseHZ() const { return m_baseHZ; }
    BOOL GetHZSwitch(int zone) const;
    BOOL IsBaseHZReceived() const { return m_bBaseReceived; }
    BOOL IsUploadInProgress() const { return m_bUploadInProgress; }
    BOOL AreSwitchesChanged() const { return m_bSwitchesChanged; }
    int GetUploadProgress() const { return m_nUploadProgress; }
    const KXS_CALIBRATION_TABLE& GetReadCT(int i) const { return m_readCT[i & 1]; }
    const KXS_CALIBRATION_TABLE& GetWrittenCT(int i) const { return m_writtenCT[i & 1]; }
    BOOL IsReadCTReceived(int i) const { return m_bReadCT[i & 1]; }
    BOOL IsWrittenCTReceived(int i) const { return m_bWrittenCT[i & 1]; }
    float GetWrittenCTProgress(int i) const { return m_fWrittenCTProgress[i & 1]; }
    const DOPLER_MASK& GetDoplerSectors() const { return m_doplerSectors; }
    CSurfaceKXS& GetView() { return m_view; }
    int GetPower() const { return m_nPower; }
    int GetOnline() const { return m_nOnline; }
    int GetOperationMode() const { return m_nMode; }
    int GetAlarmLatch() const { return m_nAlarmLatch; }
    int IsResetPending() const { return m_nResetPending; }
    int IsBlind() const { return m_nBlind; }
    int IsDoplerOffPending() const { return m_nDoplerOffPending; }
    int GetSpyMode() const { return m_nSpyMode.load(); }
    BOOL GetAutoResetEnabled() const { return m_bAutoReset; }
    int64_t GetAutoResetMs() const { return m_nAutoResetMs; }
    Queue& GetQueue() { return m_queue; }

private:
    void Push(KXSEVENT&& ev);
    void HandleRecord(KXSEVENT& ev, int64_t now);
    void HandleTarget(const KXSEVENT& ev, int64_t now);
    void HandleBlind(int head, int code);
    void Alarm(const KXS_TARGET& target, const std::string& text, int64_t stamp, int64_t now);
    void CheckAutoReset(int64_t now);
    void EndBlind(int64_t now);
    void UploadHiddenZones();
    void TakeHiddenZones(const KXS_HZ_ARRAY& zones, BOOL answer);
    void TakeCalibration(const KXSEVENT& ev, BOOL written);
    // The camera pan along the sensor's zero direction (0 when it has none).
    int ZeroPan() const;
    // A target's pixel on the map.
    POINT TargetPoint(const POINT& p, const KXS_TARGET& t, double s) const;

    Queue m_queue;
    CDeviceKXS* m_pFacet = nullptr;
    int m_nPower = 1;
    int m_nOnline = 1;
    int m_nMode = MODE_STUDY;
    int m_nAlarmLatch = 0;
    int64_t m_nLastTargetMs = 0;
    int m_nResetPending = 0;
    int64_t m_nResetPendingMs = 0;
    BOOL m_bAutoReset = FALSE;
    int64_t m_nAutoResetMs = 0;
    int m_nNewSeries = 1;
    int64_t m_nSeriesStartMs = 0;
    int m_nDebugPrefix = 0;
    std::atomic<int> m_nSpyMode{0};

    double m_dHeading = 0.0;
    double m_dRange = 100.0;
    std::deque<KXS_TARGET> m_targets;
    CSurfaceKXS m_view;
    CBorderKXS m_border;
    CBorderShape m_borderShape; // the border turned by the heading
    CHiddenZoneList m_shownHZ;
    CKxsAreaPicture m_areaPicture; // border and hidden zones as last drawn on the map
    KXS_HZ_ARRAY m_deviceHZ;
    KXS_HZ_ARRAY m_baseHZ;
    BOOL m_bSwitchesChanged = FALSE;
    BOOL m_bUploadInProgress = FALSE;
    BOOL m_bBaseReceived = FALSE;
    int m_nUploadProgress = 0;
    // Switches asked for before the base set arrived (-1: none), laid over it then.
    int m_nWantedSwitch[kSwitches] = {-1, -1, -1, -1, -1};
    KXS_CALIBRATION_TABLE m_readCT[2];
    KXS_CALIBRATION_TABLE m_writtenCT[2];
    BOOL m_bReadCT[2] = {};
    BOOL m_bWrittenCT[2] = {};
    float m_fWrittenCTProgress[2] = {};
    int m_nBlind = 0;
    int m_nDoplerOffPending = 0;
    int64_t m_nDoplerRefMs = 0;
    DOPLER_MASK m_doplerSectors;
};
