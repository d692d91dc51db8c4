/*
 * Keeps the bookkeeping of a running command for drivers that work in steps. StartCommand takes a
 * posted code, StartPlain turns it into a state and first step, and the driver then advances until
 * one of the ending methods clears the state and reports. The taken flag decides whether ending
 * also frees the mailbox, and state 0 means idle.
 */
#include "drivers/ptz/base/KxDevicePTZSteps.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxDevicePTZSteps::StartCommand()
{
    const int code = TakeCommand();
    if (code) {
        m_nNoReply = 0;
        m_nTaken = 1;
    }
    return code;
}

int CKxDevicePTZSteps::Unsupported(int* delay)
{
    // FinishUnsupported frees the mailbox itself; a flag left set would let a later Done free it
    // again.
    m_nTaken = 0;
    FinishUnsupported();
    return IdlePoll(delay);
}

int CKxDevicePTZSteps::UnsupportedFocus(const char* where, int* delay, const char* text)
{
    CKxLogger::Log(0, KX_WARNING, this, where, "%s", text);
    return Unsupported(delay);
}

void CKxDevicePTZSteps::StartSetPTZ(int step)
{
    m_nState = CMD_SET_PTZ;
    m_nStep = step;
    m_nRetry = 0;
}

// Returns 1 when a state was entered and a frame can be built in the same poll. On 0 the delay is
// already set and the caller should return at once.
int CKxDevicePTZSteps::StartPlain(int code, const char* where, int* delay)
{
    switch (code) {
    case 0: return IdlePoll(delay);
    case CMD_SET_PTZ: StartSetPTZ(0); return 1;
    case CMD_SET_IRIS:
        m_nState = code;
        m_nStep = 1;
        return 1;
    case CMD_GET_PTZ:
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM: m_nState = code; return 1;
    case CMD_SET_FOCUS: return UnsupportedFocus(where, delay);
    default: return Unsupported(delay);
    }
}

void CKxDevicePTZSteps::Done()
{
    m_nState = 0;
    if (m_nTaken) {
        // A recovery must not free a command posted meanwhile and still waiting.
        m_nTaken = 0;
        Finish();
    }
}

int CKxDevicePTZSteps::DoneReport()
{
    // Done clears the state, so the switch picks the event first. The driver is then idle before
    // the event is sent.
    switch (m_nState) {
    case CMD_SET_IRIS: Done(); OnEvtSetIris(m_nIris); return 1;
    case CMD_MOVE_PAN: Done(); OnEvtMovePan(m_nPanDirection, m_nPanSpeed); return 1;
    case CMD_MOVE_TILT: Done(); OnEvtMoveTilt(m_nTiltDirection, m_nTiltSpeed); return 1;
    case CMD_MOVE_ZOOM: Done(); OnEvtMoveZoom(m_nZoomDirection, m_nZoomSpeed); return 1;
    case CMD_MOVE_FOCUS: Done(); OnEvtMoveFocus(m_nFocusDirection, m_nFocusSpeed); return 1;
    case CMD_WIPER: Done(); OnEvtWiper(m_nWiper); return 1;
    default: return 0;
    }
}

int CKxDevicePTZSteps::CountMiss(int limit)
{
    // With the default limit of 20, misses 1 to 20 return 0 and the 21st ends the command.
    if (++m_nNoReply <= limit) {
        return 0;
    }
    m_nNoReply = 0;
    return EndNoResponse();
}

int CKxDevicePTZSteps::EndNoResponse()
{
    // Both values are copied before the reset, since the error event and the result still need
    // them. A command not taken from the mailbox ends without an event.
    const int code = m_nState;
    const int taken = m_nTaken;
    m_nState = 0;
    m_nTaken = 0;
    if (taken) {
        FinishNoResponse(code);
    }
    return code;
}

void CKxDevicePTZSteps::DoneGetPTZ(int pan, int tilt, int zoom)
{
    m_nPan = pan;
    m_nTilt = tilt;
    m_nZoom = zoom;
    Done();
    OnEvtGetPTZ(m_nPan, m_nTilt, m_nZoom);
}

int CKxDevicePTZSteps::CheckPosition(int pan, int tilt, int zoom, int tolerance, int retries)
{
    // While a retry is left the wanted position stays in the members for the resend. Example with
    // tolerance 2 and one retry: pan 900 wanted and 905 read returns 1; 905 read again is
    // accepted, stored and reported as 905.
    if (!IsPositionNear(pan - m_nPan, tilt - m_nTilt, zoom - m_nZoom, tolerance) && m_nRetry < retries) {
        ++m_nRetry;
        return 1;
    }
    m_nPan = pan;
    m_nTilt = tilt;
    m_nZoom = zoom;
    Done();
    OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
    return 0;
}
