// The PTZ driver base: one command vocabulary for every camera make, the
// notifications back to the net device, and the serial calling convention
// (WriteProc sends the next request, ReadProc reads and parses its reply).
#pragma once

#include "drivers/base/KxDevice.h"
#include "drivers/base/KxProtocol.h"
#include "drivers/ptz/base/KxNetMessagePTZ.h"
#include "drivers/ptz/base/PtzAngles.h"

// Shared pacing of the PTZ makes.
inline constexpr int KX_PTZ_WRITE_TIMEOUT_MS = 1000;
inline constexpr int KX_PTZ_REPLY_TIMEOUT_MS = 250; // *delay after a request that expects a reply
inline constexpr int KX_PTZ_IDLE_DELAY_MS = 10;     // *delay of an idle driver
inline constexpr int KX_PTZ_WRITE_FAIL_DELAY_MS = 10; // floor after a failed write: no spinning line
inline constexpr int KX_PTZ_MISS_LIMIT = 20;

class CKxDevicePTZ : public CKxDevice
{
public:
    CKxDevicePTZ() = default;
    ~CKxDevicePTZ() override = default;

    // Posters: 1 when posted (the arguments are then stored), 0 when busy.
    virtual int CmdGetPTZ();
    virtual int CmdSetPTZ(int pan, int tilt, int zoom);
    virtual int CmdSetIris(int iris);
    virtual int CmdSetFocus(int focus);
    virtual int CmdGetFocus();
    virtual int CmdMoveTilt(int direction, int speed); // code 8
    virtual int CmdMovePan(int direction, int speed);  // code 7
    virtual int CmdMoveZoom(int direction, int speed);
    virtual int CmdMoveFocus(int direction, int speed);
    virtual int CmdWiper(int value);

    // Notifications, implemented by the net device (each builds its event and sends it up).
    virtual void OnEvtGetPTZ(int pan, int tilt, int zoom) = 0;
    virtual void OnEvtSetPTZ(int pan, int tilt, int zoom) = 0;
    virtual void OnEvtSetIris(int iris) = 0;
    virtual void OnEvtSetFocus(int focus) = 0;
    virtual void OnEvtGetFocus(int focus) = 0;
    virtual void OnEvtMoveTilt(int direction, int speed) = 0;
    virtual void OnEvtMovePan(int direction, int speed) = 0;
    virtual void OnEvtMoveZoom(int direction, int speed) = 0;
    virtual void OnEvtMoveFocus(int direction, int speed) = 0;
    virtual void OnEvtWiper(int value) = 0;

    // One line poll: 1 when a request went out and a reply is expected within *delay ms;
    // 0 when nothing that needs a reply was written, *delay being the pause before the
    // next poll. A failed write returns 0 with WriteFailed() set and *delay >= 10.
    virtual int WriteProc(CKxProtocol* codec, int* delay);
    // Reads one reply within timeout ms and advances the make's state machine: 1 when a
    // reply was taken. countMisses 1: a missing reply counts toward the miss limit.
    virtual int ReadProc(CKxProtocol* codec, int timeout, int countMisses);
    // One request and reply step paced by a tick the caller passes in (see the .cpp);
    // uses the codec given with SetCodec.
    virtual int WriteReadProc(int tick, int fastTick, int useFastTick);

    void SetCodec(CKxProtocol* codec) { m_pCodec = codec; }
    CKxProtocol* GetCodec() const { return m_pCodec; }
    // The camera's bus address; only the low byte goes on the wire. Set before the line runs.
    void SetAddress(int address) { m_nAddress = address; }
    int GetAddress() const { return m_nAddress; }
    BYTE GetAddressByte() const { return static_cast<BYTE>(m_nAddress & 0xFF); }

    // Set by the last WriteProc when its write failed (the line counts it as a failure).
    int WriteFailed() const { return m_nWriteFailed; }

    // Command arguments as stored by the posters (and normalised by the make).
    int GetPan() const { return m_nPan; }
    int GetTilt() const { return m_nTilt; }
    int GetZoom() const { return m_nZoom; }
    int GetIris() const { return m_nIris; }
    int GetFocus() const { return m_nFocus; }
    int GetWiper() const { return m_nWiper; }
    int GetPanDirection() const { return m_nPanDirection; }
    int GetPanSpeed() const { return m_nPanSpeed; }
    int GetTiltDirection() const { return m_nTiltDirection; }
    int GetTiltSpeed() const { return m_nTiltSpeed; }
    int GetZoomDirection() const { return m_nZoomDirection; }
    int GetZoomSpeed() const { return m_nZoomSpeed; }
    int GetFocusDirection() const { return m_nFocusDirection; }
    int GetFocusSpeed() const { return m_nFocusSpeed; }

protected:
    // Helpers for the makes.
    // Writes a request with the PTZ write timeout: 1 and *delay = replyDelay when written;
    // 0, WriteFailed() and *delay = 10 when not (the same frame goes out next poll).
    int WriteRequest(CKxProtocol* codec, const BYTE* frame, int length, int flag, int* delay,
                     int timeoutMs = KX_PTZ_WRITE_TIMEOUT_MS, int replyDelay = KX_PTZ_REPLY_TIMEOUT_MS);
    // A poll that writes nothing: *delay = ms (the idle 10 unless a make pauses), result 0.
    int IdlePoll(int* delay, int ms = KX_PTZ_IDLE_DELAY_MS);
    // The mailbox is free again (the make sets its own state to idle first).
    void Finish() { SetReady(); }
    // A command the make does not implement: finish, then 129 {0, "UNSUPPORTED"}.
    void FinishUnsupported();
    // A request the camera never confirmed: finish, then 129 {code, "NO RESPONSE"}.
    void FinishNoResponse(int code);

    int m_nPan = 0, m_nTilt = 0, m_nZoom = 0;
    int m_nPanDirection = 0, m_nPanSpeed = 0;
    int m_nTiltDirection = 0, m_nTiltSpeed = 0;
    int m_nZoomDirection = 0, m_nZoomSpeed = 0;
    int m_nFocusDirection = 0, m_nFocusSpeed = 0;
    int m_nIris = 0;
    int m_nWiper = 0;
    int m_nFocus = 0;
    int m_nAddress = 0;
    int m_nCountdown = 0;
    int m_nAwaitingReply = 0;
    int m_nLastTick = 0;
    CKxProtocol* m_pCodec = nullptr;
    int m_nWriteFailed = 0;
};
