/*
 * Drains the event queue in passes and turns each record into calls on the injected site and
 * outputs. Handle decides by kind what happens to a record and collects the pass-wide results in
 * PUMP_PASS; Run acts on those once, after the last record. Within a record the order is store,
 * capture, list, because storing supplies the report key that the capture request carries. The
 * sensor on screen and the sound switch outlive a pass.
 */
#include "console/shell/EventPump.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {

// Copied bytewise, since a payload offset need not be aligned for a double.
double PayloadDouble(const EVENT& ev, size_t offset)
{
    double v;
    std::memcpy(&v, ev.payload + offset, sizeof v);
    return v;
}

uint32_t PayloadWord(const EVENT& ev)
{
    uint32_t v;
    std::memcpy(&v, ev.payload, sizeof v);
    return v;
}

} // namespace

CEventPump::CEventPump(CEventQueue& queue, IPumpSite& site, IPumpOutputs& outputs)
    : m_queue(queue), m_site(site), m_out(outputs)
{
}

PUMP_PASS CEventPump::Run()
{
    return Run(nullptr);
}

PUMP_PASS CEventPump::Run(const std::function<void(const Drain& drain)>& check)
{
    m_out.BeginPass();
    // The destructor closes the pass on return and on an exception from a handler or check, so
    // each BeginPass that returned gets its EndPass.
    struct PassEnd
    {
        IPumpOutputs& out;
        ~PassEnd() { out.EndPass(); }
    } passEnd{m_out};
    PUMP_PASS pass;
    int topState = 0;
    const Drain drain = [&] {
        EVENT ev;
        // A record that Handle posts to this queue is popped by the same loop and so belongs to
        // the same pass.
        while (m_queue.Pop(&ev)) {
            ++pass.records;
            m_out.TraceEvent(ev);
            Handle(ev, pass, topState);
        }
    };
    if (check)
        check(drain);
    // Takes what check left in the queue, or everything when there is no check.
    drain();

    // A sensor already on screen is not displaced by later alarms; this stays so until ClearShown
    // resets m_shown to -1.
    if (pass.top >= 0 && m_shown < 0) {
        m_shown = pass.top;
        m_out.ShowSensor(pass.top);
    }
    // Run once per pass, however many records set the flag.
    if (pass.changed)
        m_site.ProcessRules();
    if (pass.alarm) {
        if (m_soundOn)
            m_out.AlarmOn();
        m_out.SetExternal(TRUE);
    }
    return pass;
}

void CEventPump::Handle(EVENT& ev, PUMP_PASS& pass, int& topState)
{
    bool list = false;
    bool store = false;
    bool capture = false;
    PUMP_SENSOR sensor;

    // Reads the captured sensor, so GetSensor must have filled it first. An equal state replaces
    // the earlier choice: sensors 4, 5 and 6 with states 2, 3 and 3 leave 6 on top.
    auto candidate = [&](int index) {
        if (pass.top < 0 || sensor.state >= topState) {
            pass.top = index;
            topState = sensor.state;
        }
    };

    switch (ev.kind) {
    case EVENT_ERRORS:
        if (ev.subState != 1)
            return;
        // Listed here, before storing; list stays false so that the record is not listed twice.
        m_out.ListEvent(ev);
        m_out.RepaintMaps();
        store = true;
        pass.alarm = TRUE;
        break;
    case EVENT_SENSOR_SECURE:
        store = true;
        pass.changed = TRUE;
        break;
    case EVENT_SENSOR_ALARM:
    case EVENT_SENSOR_TIMEOUT:
        // A record whose index names no sensor is dropped whole: neither stored nor listed.
        if (!m_site.GetSensor(ev.index, sensor))
            return;
        if (ev.kind == EVENT_SENSOR_ALARM)
            capture = true;
        if (sensor.zoneSound)
            pass.alarm = TRUE;
        m_site.OnPhoneAlarm(ev.index);
        list = store = true;
        pass.changed = TRUE;
        candidate(ev.index);
        break;
    case EVENT_SYSTEM_RESET:
        m_out.ListEvent(ev);
        m_out.RepaintMaps();
        store = true;
        break;
    case EVENT_LOGON:
    case EVENT_FULL_SYSTEM_REPAIR:
    case EVENT_KXS_AUTO_RESET:
        list = store = true;
        break;
    case EVENT_SOCKET_COMMUNICATION:
        list = store = true;
        if (ev.subState == 0)
            pass.alarm = TRUE;
        pass.changed = TRUE;
        break;
    case EVENT_MANUAL_CAPTURE:
        store = capture = true;
        break;
    case EVENT_CAPTURE_DONE: {
        std::unique_ptr<CEventPicture> picture = TakeCapturePicture(ev);
        m_out.CaptureDone(ev.object, picture);
        return; // a picture nobody took goes with it
    }
    case EVENT_RESET_BY_CCC: {
        if (!m_site.GetSensor(ev.index, sensor))
            return;
        m_site.ResetSensor(ev.index);
        // The reset itself is not stored; the system reset posted here is, and it carries the text
        // over. The "%s" keeps percent signs in that text from being read as format directives.
        m_queue.Post(EVENT_SYSTEM_RESET, 0, 0, 0, 0xFFFFFF, "%s", std::string(GetEventText(ev)).c_str());
        return;
    }
    case EVENT_KXS_POWER:
        if (PayloadWord(ev) == 0)
            pass.alarm = TRUE;
        list = store = true;
        pass.changed = TRUE;
        break;
    default:
        return; // notices (7) and kinds nobody posts
    }

    // StoreEvent must come first: it clears reportKey and lets WriteEvent fill it, and
    // CaptureForEvent copies it into the request.
    if (store)
        StoreEvent(ev);
    if (capture)
        CaptureForEvent(ev);
    if (list)
        m_out.ListEvent(ev);
}

void CEventPump::StoreEvent(EVENT& ev)
{
    ev.mark = 0;
    // Cleared so that a key from earlier use of the record cannot survive a failed write.
    ev.reportKey = 0;
    std::memset(ev.reserved, 0, sizeof ev.reserved);
    if (!m_out.WriteEvent(ev)) // under the dialog's name, as the console's log always read
        CKxLogger::Log(0, KX_ERROR, this, "CHalvernDlg::StoreEvent", "Event store failed");
}

void CEventPump::CaptureForEvent(EVENT& ev)
{
    CAPTURE_REQUEST req;
    req.reportKey = ev.reportKey;
    // A picture taken at once by camera, at the position the record holds.
    const auto captureNow = [&](void* camera) {
        req.camera = camera;
        req.manual = TRUE;
        req.pan = PayloadDouble(ev, 0);
        req.tilt = PayloadDouble(ev, 8);
        req.zoom = PayloadDouble(ev, 16);
        m_out.Capture(req);
    };

    if (ev.kind == EVENT_MANUAL_CAPTURE) {
        // The record names the camera itself, so no sensor is looked up and sensorIndex stays -1.
        if (ev.object)
            captureNow(ev.object);
        return;
    }

    PUMP_SENSOR sensor;
    if (!m_site.GetSensor(ev.index, sensor))
        return;

    // Only a KXS record carries a target; its Doppler alarm is taken at once by the
    // camera the record names (none: no picture), at the position the record holds.
    if (sensor.kind == kSensorKindKxs) {
        const EVENT_TARGET target = GetEventPayload<EVENT_TARGET>(ev);
        if (target.kind == kTargetKindDoppler) {
            if (ev.object)
                captureNow(ev.object);
            return;
        }
    }

    if (!sensor.camera)
        return;
    req.sensorIndex = ev.index;
    req.sensor = sensor.sensor;
    req.camera = sensor.camera;
    // A fixed camera cannot be aimed, so pan, tilt and zoom stay 0.
    if (sensor.cameraKind == kCameraKindFixed) {
        m_out.Capture(req);
        return;
    }
    if (sensor.cameraKind != kCameraKindPtz)
        return;

    if (sensor.kind == kSensorKindKxs) {
        const EVENT_TARGET target = GetEventPayload<EVENT_TARGET>(ev);
        // Head h aims by head placement h.
        const int placement = target.head == 0 ? 0 : 1;
        // When the camera cannot aim at the target, no picture is requested.
        if (!m_site.GetCameraPosition(ev.index, placement, target.angle, target.distance, &req.pan, &req.tilt,
                                      &req.zoom))
            return;
        m_out.Capture(req);
    } else if (sensor.kind == kSensorKindDryContact) {
        // The payload holds pan, tilt and zoom as doubles at bytes 0, 8 and 16. A zoom of 4 with a
        // scale of 0.5 is requested as 2.
        req.pan = PayloadDouble(ev, 0);
        req.tilt = PayloadDouble(ev, 8);
        req.zoom = PayloadDouble(ev, 16) * m_site.GetCaptureZoomScale();
        // Handle lists the record after this, so the list gets the scaled zoom, while WriteEvent
        // was given the unscaled one. A second call on the same record would scale it again.
        std::memcpy(ev.payload + 16, &req.zoom, sizeof req.zoom);
        m_out.Capture(req);
    }
}
