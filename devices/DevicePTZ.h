// The PTZ facet: the camera model queues its commands here on the UI thread; the device
// carrying the facet serves them on its line thread and reports back through the owner
// interface, which the PTZ camera model implements.
#pragma once

#include "core/base/KxQueue.h"

#include <atomic>
#include <cstdint>

struct DOPLER_MASK;

// The camera model's pushers. Called on line threads; each only queues a notification
// for the UI thread, so an implementation must be thread-safe and must not block.
class IDevicePTZOwner
{
public:
    virtual ~IDevicePTZOwner() = default;
    // Degrees, degrees, zoom as a fraction of full scale.
    virtual void OnPosition(double pan, double tilt, double zoom) = 0;
    virtual void OnDoplerSectors(const DOPLER_MASK& sectors) = 0;
    // {value, angle}
    virtual void OnDoplerAlarm(const int* alarm) = 0;
    // {on, parameter 1, parameter 2}
    virtual void OnDoplerReply(const int* reply) = 0;
    virtual void OnReady() = 0;
};

class CDevicePTZ
{
public:
    enum : uint8_t {
        PTZC_INIT = 0,
        PTZC_RESET = 1,
        PTZC_SET_PTZ = 2,
        PTZC_GET_PTZ = 3,
        PTZC_PAN = 4,
        PTZC_TILT = 5,
        PTZC_ZOOM = 6,
        PTZC_IRIS = 7,
        PTZC_WIPER = 8,
        PTZC_GET_DOPLER_HZ = 10,
        PTZC_DOPLER = 11,
    };
    // Move directions, the camera model's move flags.
    enum : int {
        PTZ_PAN_STOP = 1, PTZ_PAN_RIGHT = 2, PTZ_PAN_LEFT = 3,
        PTZ_TILT_STOP = 4, PTZ_TILT_DOWN = 8, PTZ_TILT_UP = 12,
        PTZ_ZOOM_STOP = 16, PTZ_ZOOM_NEAR = 32, PTZ_ZOOM_FAR = 48,
    };

    // One queued command. Angles in degrees; zoom, speed and iris as fractions where
    // 1.0 is full scale.
    struct PTZEVENT
    {
        uint8_t code = 0;
        // The three payload fields, each read as the code's table says.
        double d[3] = {};
        int i[3] = {};

        // Typed views of the fields per code.
        double Pan() const { return d[0]; }       // code 2
        double Tilt() const { return d[1]; }      // code 2
        double Zoom() const { return d[2]; }      // code 2
        int Direction() const { return i[0]; }    // codes 4..6
        double Speed() const { return d[1]; }     // codes 4..6
        double Iris() const { return d[0]; }      // code 7
        int On() const { return i[0]; }           // codes 8, 11
        double DoplerParam1() const { return d[1]; } // code 11
        int DoplerParam2() const { return i[2]; }    // code 11
    };
    using Queue = CKxQueueP<PTZEVENT, 100>;

    CDevicePTZ();
    virtual ~CDevicePTZ();
    CDevicePTZ(const CDevicePTZ&) = delete;
    CDevicePTZ& operator=(const CDevicePTZ&) = delete;

    virtual void SetOwner(IDevicePTZOwner* owner) { m_pOwner.store(owner); }
    IDevicePTZOwner* GetOwner() const { return m_pOwner.load(); }

    // Each returns the push result: 0 when the queue was full and the command dropped.
    virtual int CmdInit();
    virtual int CmdReset();
    virtual int CmdSetPTZ(double pan, double tilt, double zoom);
    virtual int CmdGetPTZ();
    virtual int CmdGetDoplerHZ();
    virtual int CmdDopler(int on, double param1, int param2);
    virtual int CmdPan(double speed, int direction);
    virtual int CmdTilt(double speed, int direction);
    virtual int CmdZoom(double speed, int direction);
    virtual int CmdIris(double value);
    virtual int CmdWiper(int on);

    // Device thread; each does nothing while no owner is set.
    void ReportPosition(double pan, double tilt, double zoom);
    void ReportDoplerSectors(const DOPLER_MASK* sectors);
    void ReportDoplerAlarm(const int* alarm);
    void ReportDoplerReply(const int* reply);
    void ReportReady();

    Queue& GetCommandQueue() { return m_commandQueue; }

protected:
    // The base push; derived commands call it and then wake their line.
    int PushCommand(const PTZEVENT& ev) { return m_commandQueue.Push(ev); }
    static PTZEVENT Move(uint8_t code, double speed, int direction);

private:
    Queue m_commandQueue;
    std::atomic<IDevicePTZOwner*> m_pOwner{nullptr};
};
