/*
 * Drives the camera with two kinds of exchange: moves and iris settings end as soon as they are
 * written, while queries hand over to ReadProc for an answer. WriteProc picks the frame from the
 * state and step, and ReadProc changes the step to choose what goes out next. A position uses both
 * kinds: it is written, left for 500 ms, then queried and compared with the target.
 */
#include "drivers/ptz/philips/KxDevicePTZPG3AD.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/philips/KxProtocolPG3AD.h"

KX_BUILD_STAMP();

int CKxDevicePTZPG3AD::SetPanScale102400()
{
    // Both directions of the pan conversion use this scale. Changing it between a position and its
    // query would make the comparison use different units from the move.
    m_scale = pg3ad::PanScale::Counts102400;
    return 1;
}

int CKxDevicePTZPG3AD::WriteProc(CKxProtocol* codec, int* delay)
{
    // Keeps the low 14 bits, and the same masked value goes to the codec and into each frame.
    const int a = GetAddress() & 0x3FFF;
    if (auto* pg = dynamic_cast<CKxProtocolPG3AD*>(codec)) {
        pg->SetAddress(a);
    }
    if (m_nState == 0) {
        const int code = StartCommand();
        if (code == CMD_SET_PTZ) {
            // Applied before the first frame, so a repeated position is built from the same
            // adjusted target.
            pg3ad::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
        }
        if (!StartPlain(code, "CKxDevicePTZPG3AD::WriteProc", delay)) {
            return 0;
        }
    }

    enum { QUERY, POSITION, NO_ANSWER } kind = NO_ANSWER;
    pg3ad::Frame f;
    switch (m_nState) {
    case CMD_GET_PTZ:
        f = pg3ad::BuildQuery(a);
        kind = QUERY;
        break;
    case CMD_SET_PTZ:
        // Step 0 sends the position and any other step asks where the camera is.
        if (m_nStep == 0) {
            f = pg3ad::BuildPosition(a, pg3ad::PanToCounts(m_nPan, m_scale), m_nTilt, m_nZoom);
            kind = POSITION;
        } else {
            f = pg3ad::BuildQuery(a);
            kind = QUERY;
        }
        break;
    case CMD_SET_IRIS:
        // At step 1 the position is read first; ReadProc then sets step 2, which makes the next
        // write send the iris frame.
        if (m_nStep == 1) {
            f = pg3ad::BuildQuery(a);
            kind = QUERY;
        } else {
            f = pg3ad::BuildIris(a, m_nIris);
        }
        break;
    case CMD_MOVE_PAN:
        // A speed of 0 or less stops the axis whatever the direction. The motion state keeps the
        // other axes, so their movement is repeated in this frame.
        m_motion.panCode = m_nPanSpeed <= 0 ? pg3ad::kPanStop : (m_nPanDirection ? pg3ad::kPanRight : pg3ad::kPanLeft);
        m_motion.panSpeed = pg3ad::PanTiltSpeed(m_nPanSpeed);
        f = pg3ad::BuildMotion(a, m_motion);
        break;
    case CMD_MOVE_TILT:
        m_motion.tiltCode = m_nTiltSpeed <= 0 ? pg3ad::kTiltStop : (m_nTiltDirection ? pg3ad::kTiltUp : pg3ad::kTiltDown);
        m_motion.tiltSpeed = pg3ad::PanTiltSpeed(m_nTiltSpeed);
        f = pg3ad::BuildMotion(a, m_motion);
        break;
    case CMD_MOVE_ZOOM:
        m_motion.zoomCode = m_nZoomSpeed <= 0 ? pg3ad::kZoomStop : (m_nZoomDirection ? pg3ad::kZoomIn : pg3ad::kZoomOut);
        m_motion.zoomSpeed = pg3ad::ZoomSpeed(m_nZoomSpeed);
        f = pg3ad::BuildMotion(a, m_motion);
        break;
    default: return IdlePoll(delay);
    }

    const int n = static_cast<int>(f.size());
    if (kind == QUERY) {
        return WriteRequest(codec, f.data(), n, 0, delay, KX_PTZ_WRITE_TIMEOUT_MS, kQueryTimeoutMs);
    }
    // A failed write leaves before the step moves on or the command is reported done.
    if (!WriteRequest(codec, f.data(), n, 0, delay, KX_PTZ_WRITE_TIMEOUT_MS, 0)) {
        return 0;
    }
    if (kind == POSITION) {
        // The delay is set after WriteRequest, which also receives the pointer, so the 500 ms is
        // what the caller gets.
        m_nStep = 1; // no answer: the query follows after the camera had time to move
        *delay = kQueryDelayMs;
        return 0;
    }
    // Moves and iris complete once written.
    DoneReport();
    return 0;
}

int CKxDevicePTZPG3AD::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    BYTE* reply = nullptr;
    int length = 0;
    pg3ad::Position p;
    const bool got = codec && codec->Read(&reply, &length, timeout, 0);
    const bool ok = got && pg3ad::ParseAnswer(reply, length, p);
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZPG3AD::ReadProc", "reply of %d bytes refused", length);
    }
    if (!ok) {
        // A refused answer is treated like silence, and the step stays as it was.
        if (countMisses) {
            CountMiss();
        }
        return 0;
    }
    m_nNoReply = 0;
    const int pan = pg3ad::CountsToPan(p.panCounts, m_scale);
    switch (m_nState) {
    case CMD_GET_PTZ: DoneGetPTZ(pan, p.tilt, p.zoom); break;
    case CMD_SET_PTZ:
        // A nonzero result returns to step 0, so the next write sends the position again and
        // another delayed query follows.
        if (CheckPosition(pan, p.tilt, p.zoom, 2, 1)) {
            m_nStep = 0;
        }
        break;
    case CMD_SET_IRIS:
        // Stores the position just read, then lets the iris frame go out.
        m_nPan = pan;
        m_nTilt = p.tilt;
        m_nZoom = p.zoom;
        m_nStep = 2;
        break;
    default: break;
    }
    return 1;
}
