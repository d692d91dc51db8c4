// The console's event pump: every record of the application queue is listed, stored,
// captured on camera and may raise the alarm, by its kind; after the queue is empty the
// first alarmed sensor goes on screen, the output rules run and the siren and the
// external output are switched. The site and the outputs are injected.
#pragma once

#include "site/events/Event.h"
#include "site/sensors/Visual.h"
#include "video/model/VideoDevice.h"

#include <cstdint>
#include <functional>
#include <memory>

// The kinds the site hands over (CConsoleSite copies GetKind and GetType as they are).
inline constexpr int kSensorKindKxs = CVisual::KIND_KXS;
inline constexpr int kSensorKindDryContact = CVisual::KIND_DC;
inline constexpr int kSensorKindTqm = CVisual::KIND_TQM;
inline constexpr int kCameraKindPtz = CVideoCamera::TYPE_PTZ;
inline constexpr int kCameraKindFixed = CVideoCamera::TYPE_FIXED;
inline constexpr BYTE kTargetKindDoppler = 111;

// What the pump reads of one sensor.
struct PUMP_SENSOR
{
    void* sensor = nullptr; // opaque, handed back to the outputs
    int kind = 0;
    int state = 0;
    BOOL zoneSound = FALSE; // the sound flag of the sensor's zone
    void* camera = nullptr;
    int cameraKind = 0;
};

class IPumpSite
{
public:
    virtual ~IPumpSite() = default;
    // False when the index names no sensor of the site.
    virtual bool GetSensor(int index, PUMP_SENSOR& out) = 0;
    virtual void ResetSensor(int index) = 0;
    virtual void OnPhoneAlarm(int index) = 0;
    virtual void ProcessRules() = 0;
    // Camera position that shows a target of the sensor; FALSE when it cannot aim.
    virtual BOOL GetCameraPosition(int index, int placement, double angle, double distance, double* pan,
                                   double* tilt, double* zoom) = 0;
    // The capture zoom scale of the option record.
    virtual double GetCaptureZoomScale() = 0;
};

struct CAPTURE_REQUEST
{
    int sensorIndex = -1; // -1: no sensor (manual and Doppler captures)
    void* sensor = nullptr;
    void* camera = nullptr;
    BOOL manual = FALSE;
    int64_t reportKey = 0;
    double pan = 0;
    double tilt = 0;
    double zoom = 0;
};

class IPumpOutputs
{
public:
    virtual ~IPumpOutputs() = default;
    // Every record as it is popped, before the pump handles it (the headless runner
    // prints each one).
    virtual void TraceEvent(const EVENT& /*ev*/) {}
    virtual void ListEvent(const EVENT& ev) = 0;
    virtual void RepaintMaps() = 0;
    // The report store; writes the stored event's key into reportKey. 0 on failure.
    virtual BOOL WriteEvent(EVENT& ev) = 0;
    virtual void Capture(const CAPTURE_REQUEST& request) = 0;
    // Kind 21: the trouble list takes the picture; one it leaves is freed here.
    virtual void CaptureDone(void* object, std::unique_ptr<CEventPicture>& picture) = 0;
    virtual void ShowSensor(int index) = 0;
    virtual void AlarmOn() = 0;
    virtual void SetExternal(BOOL on) = 0;
    // Around every pass, also one that stores nothing, and also when it throws: the
    // report store takes the pass's records in one batch.
    virtual void BeginPass() {}
    virtual void EndPass() {}
};

struct PUMP_PASS
{
    int records = 0;
    int top = -1; // index of the top sensor, -1 for none
    BOOL alarm = FALSE;
    BOOL changed = FALSE;
};

class CEventPump
{
public:
    CEventPump(CEventQueue& queue, IPumpSite& site, IPumpOutputs& outputs);

    // Pops every record, then the steps after the pump. Returns what the pass collected.
    PUMP_PASS Run();
    // The same pass with the sensors' checks at its start: check runs first and may call
    // drain as often as it likes; each call handles the records queued so far, in their
    // order, as part of this pass (a large site's checks post more than the queue holds).
    using Drain = std::function<void()>;
    PUMP_PASS Run(const std::function<void(const Drain& drain)>& check);

    // Sound on gates the siren (not the external output): Mute clears it, Clear sets it.
    void SetSoundOn(BOOL on) { m_soundOn = on; }
    BOOL IsSoundOn() const { return m_soundOn; }
    // The sensor the pump last brought on screen; Clear forgets it.
    int GetShown() const { return m_shown; }
    void ClearShown() { m_shown = -1; }
    void SetShown(int index) { m_shown = index; }

    // Zeroes the report block, then the store; a failure is logged.
    void StoreEvent(EVENT& ev);
    void CaptureForEvent(EVENT& ev);

private:
    void Handle(EVENT& ev, PUMP_PASS& pass, int& topState);

    CEventQueue& m_queue;
    IPumpSite& m_site;
    IPumpOutputs& m_out;
    BOOL m_soundOn = TRUE;
    int m_shown = -1;
};
