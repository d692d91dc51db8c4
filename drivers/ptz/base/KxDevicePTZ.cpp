/*
 * Gives the camera drivers their command posters, a tick-driven request and reply loop, and the
 * helpers that end a poll or a command. A poster books the command and stores its arguments in
 * members, which the derived WriteProc turns into frames on later polls. The write and idle
 * helpers keep the delay and the write-failed flag in step, so the caller can tell a failed line
 * from a quiet one.
 */
#include "drivers/ptz/base/KxDevicePTZ.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxDevicePTZ::CmdGetPTZ() { return PostCommand(CMD_GET_PTZ); }

// Posting comes first: when it is refused, the running command keeps its arguments, which a
// position read-back is still compared with.
int CKxDevicePTZ::CmdSetPTZ(int pan, int tilt, int zoom)
{
    if (!PostCommand(CMD_SET_PTZ)) return 0;
    m_nPan = pan;
    m_nTilt = tilt;
    m_nZoom = zoom;
    return 1;
}

int CKxDevicePTZ::CmdSetIris(int iris)
{
    if (!PostCommand(CMD_SET_IRIS)) return 0;
    m_nIris = iris;
    return 1;
}

int CKxDevicePTZ::CmdSetFocus(int focus)
{
    if (!PostCommand(CMD_SET_FOCUS)) return 0;
    m_nFocus = focus;
    return 1;
}

int CKxDevicePTZ::CmdGetFocus() { return PostCommand(CMD_GET_FOCUS); }

int CKxDevicePTZ::CmdMoveTilt(int direction, int speed)
{
    if (!PostCommand(CMD_MOVE_TILT)) return 0;
    m_nTiltDirection = direction;
    m_nTiltSpeed = speed;
    return 1;
}

int CKxDevicePTZ::CmdMovePan(int direction, int speed)
{
    if (!PostCommand(CMD_MOVE_PAN)) return 0;
    m_nPanDirection = direction;
    m_nPanSpeed = speed;
    return 1;
}

int CKxDevicePTZ::CmdMoveZoom(int direction, int speed)
{
    if (!PostCommand(CMD_MOVE_ZOOM)) return 0;
    m_nZoomDirection = direction;
    m_nZoomSpeed = speed;
    return 1;
}

int CKxDevicePTZ::CmdMoveFocus(int direction, int speed)
{
    if (!PostCommand(CMD_MOVE_FOCUS)) return 0;
    m_nFocusDirection = direction;
    m_nFocusSpeed = speed;
    return 1;
}

int CKxDevicePTZ::CmdWiper(int value)
{
    if (!PostCommand(CMD_WIPER)) return 0;
    m_nWiper = value;
    return 1;
}

int CKxDevicePTZ::WriteProc(CKxProtocol* /*codec*/, int* /*delay*/) { return 0; }

int CKxDevicePTZ::ReadProc(CKxProtocol* /*codec*/, int /*timeout*/, int /*countMisses*/) { return 0; }

// The countdown runs down once per change of the tick the caller passes in; at 0 the
// next request goes out and its reply is then polled without waiting.
int CKxDevicePTZ::WriteReadProc(int tick, int fastTick, int useFastTick)
{
    // The fast tick is compared by its low 16 bits only; a wrap from 0xFFFF to 0 is just another
    // change.
    const int now = useFastTick ? (fastTick & 0xFFFF) : tick;
    if (now != m_nLastTick) {
        m_nLastTick = now;
        --m_nCountdown;
    }
    if (m_nCountdown <= 0) {
        // The wait is over, so this is the last read for the old request, and a missing reply now
        // counts as a miss.
        if (m_nAwaitingReply) {
            ReadProc(m_pCodec, 0, 1);
        }
        int delay = 0;
        m_nAwaitingReply = WriteProc(m_pCodec, &delay);
        // A reply delay of 250 gives 2000 fast ticks or (250 + 18) / 18 = 14 slow ones; the idle
        // 10 gives 80 or 1. Adding 18 keeps the slow count at 1 or more.
        m_nCountdown = useFastTick ? delay * 8 : (delay + 18) / 18;
        return 0;
    }
    if (m_nAwaitingReply) {
        const int r = ReadProc(m_pCodec, 0, 0);
        if (r) {
            // With the countdown at 0 the next call sends at once, and the cleared flag stops it
            // from reading a second time.
            m_nCountdown = 0;
            m_nAwaitingReply = 0;
        }
        return r;
    }
    return 0;
}

int CKxDevicePTZ::WriteRequest(CKxProtocol* codec, const BYTE* frame, int length, int flag, int* delay, int timeoutMs,
                               int replyDelay)
{
    // A null codec is treated like a failed write.
    if (codec && codec->Write(frame, length, timeoutMs, flag)) {
        m_nWriteFailed = 0;
        *delay = replyDelay;
        return 1;
    }
    m_nWriteFailed = 1;
    *delay = KX_PTZ_WRITE_FAIL_DELAY_MS;
    return 0;
}

int CKxDevicePTZ::IdlePoll(int* delay, int ms)
{
    // Cleared here because DeviceProc checks the flag after each 0 from WriteProc, and an old
    // failure would make an idle poll look like a broken line.
    m_nWriteFailed = 0;
    *delay = ms;
    return 0;
}

void CKxDevicePTZ::FinishUnsupported()
{
    // The mailbox is freed before the event goes out, so it no longer holds this command when the
    // requester hears of the error.
    Finish();
    OnEvtCommandError(0, "%s", KX_TEXT_UNSUPPORTED);
}

void CKxDevicePTZ::FinishNoResponse(int code)
{
    Finish();
    OnEvtCommandError(code, "%s", KX_TEXT_NO_RESPONSE);
}
