/*
 * Runs the camera dialogue as a state machine split between WriteProc, which builds the next
 * frame, and ReadProc, which moves the state on when a reply is accepted. Both share m_nState,
 * m_nStep and m_nSelectPending; without an accepted reply these stay put and the same frame is
 * built again, until the misses run out. A position move goes through select, position and query,
 * and starts over from select if the position read back calls for a repeat.
 */
#include "drivers/ptz/vicon/KxDevicePTZVicon.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/vicon/KxProtocolVicon.h"

KX_BUILD_STAMP();

namespace {
// The constructor in the header sets m_nState to a bare 13, so the two must change together.
// Otherwise the first state would match no case, and WriteProc would idle without ever taking a
// command.
enum : int { VICON_INIT = 13 };
} // namespace

int CKxDevicePTZVicon::WriteProc(CKxProtocol* codec, int* delay)
{
    const BYTE a = GetAddressByte();
    auto* vc = dynamic_cast<CKxProtocolVicon*>(codec);
    if (vc) {
        vc->SetAddress(a);
    }
    // One idle pass of kPauseMs follows an accepted reply, before a new command is taken or the
    // next step is sent.
    if (m_nPause) {
        m_nPause = 0;
        return IdlePoll(delay, kPauseMs);
    }
    if (m_nState == 0) {
        const int code = StartCommand();
        if (code == 0) {
            return IdlePoll(delay);
        }
        m_nSelectPending = 1;
        switch (code) {
        case CMD_SET_PTZ:
            vicon::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
            StartSetPTZ(0);
            break;
        case CMD_GET_PTZ:
        case CMD_MOVE_PAN:
        case CMD_MOVE_TILT:
        case CMD_MOVE_ZOOM:
        case VICON_INIT: m_nState = code; break;
        default: return Unsupported(delay);
        }
    }

    vicon::Frame f;
    int replyLength = vicon::kCommandReply;
    // The query carries the address itself and needs no select frame; the other frames carry none.
    const bool select = m_nSelectPending && m_nState != CMD_GET_PTZ && !(m_nState == CMD_SET_PTZ && m_nStep == 1);
    if (m_nState == CMD_GET_PTZ || (m_nState == CMD_SET_PTZ && m_nStep == 1)) {
        f = vicon::BuildQuery(a);
        replyLength = vicon::kQueryReply;
    } else if (select && (m_nState == CMD_SET_PTZ || m_nState == CMD_MOVE_PAN || m_nState == CMD_MOVE_TILT ||
                          m_nState == CMD_MOVE_ZOOM || m_nState == VICON_INIT)) {
        f = vicon::BuildSelect(a);
        replyLength = vicon::kSelectReply;
    } else {
        switch (m_nState) {
        case CMD_SET_PTZ: f = vicon::BuildPosition(m_nPan, m_nTilt, m_nZoom); break;
        case CMD_MOVE_PAN:
            // m_motion outlives the command because a motion frame holds all axes: a pan request
            // sent while the camera tilts up repeats the tilt code and leaves that movement
            // running. A speed of 0 or less means stop.
            m_motion.panCode = m_nPanSpeed <= 0 ? vicon::kPanStop : (m_nPanDirection ? vicon::kPanRight : vicon::kPanLeft);
            m_motion.panSpeed = vicon::SpeedValue(m_nPanSpeed);
            f = vicon::BuildMotion(m_motion);
            break;
        case CMD_MOVE_TILT:
            m_motion.tiltCode = m_nTiltSpeed <= 0 ? vicon::kTiltStop : (m_nTiltDirection ? vicon::kTiltUp : vicon::kTiltDown);
            m_motion.tiltSpeed = vicon::SpeedValue(m_nTiltSpeed);
            f = vicon::BuildMotion(m_motion);
            break;
        case CMD_MOVE_ZOOM:
            // Zoom passes on no speed; the value only decides between moving and stopping.
            m_motion.zoomCode = m_nZoomSpeed <= 0 ? vicon::kZoomStop : (m_nZoomDirection ? vicon::kZoomIn : vicon::kZoomOut);
            f = vicon::BuildMotion(m_motion);
            break;
        case VICON_INIT: f = vicon::BuildInit(); break;
        default: return IdlePoll(delay);
        }
    }
    if (vc) {
        // Must be set before the read: ReadProc also uses this length to tell a query answer from
        // a plain acknowledgement.
        vc->SetReplyLength(replyLength);
    }
    return WriteRequest(codec, f.data(), static_cast<int>(f.size()), 0, delay);
}

int CKxDevicePTZVicon::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    const auto* vc = dynamic_cast<const CKxProtocolVicon*>(codec);
    BYTE* reply = nullptr;
    int length = 0;
    vicon::Position p;
    const bool got = codec && codec->Read(&reply, &length, timeout, 0);
    const bool query = vc && vc->GetReplyLength() == vicon::kQueryReply;
    // Only query answers are parsed; for other frames the arrival of a reply is enough. A refused
    // answer counts as a miss, just like silence.
    const bool ok = got && (!query || vicon::ParseAnswer(reply, length, p));
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZVicon::ReadProc", "reply of %d bytes refused", length);
    }
    if (!ok) {
        const int code = countMisses ? CountMiss() : 0;
        if (code == VICON_INIT) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxDevicePTZVicon::ReadProc", "%s", "initialisation not answered");
        } else if (code) {
            // Initialise the camera again; an initialisation that fails is not repeated.
            m_nState = VICON_INIT;
            m_nSelectPending = 1;
        }
        return 0;
    }
    m_nNoReply = 0;
    // This has to come before the switch, which clears m_nSelectPending. Tested later, it would
    // put a pause between the select frame and its command.
    if (!m_nSelectPending) {
        m_nPause = 1;
    }
    switch (m_nState) {
    case VICON_INIT:
        if (m_nSelectPending) {
            m_nSelectPending = 0;
            break;
        }
        Done();
        OnEvtInitDone();
        break;
    case CMD_GET_PTZ: DoneGetPTZ(p.pan, p.tilt, p.zoom); break;
    case CMD_SET_PTZ:
        // Step 0 is passed twice: the select reply clears the flag, then the position reply sets
        // step 1, which makes the next frame a query.
        if (m_nStep == 0) {
            if (m_nSelectPending) {
                m_nSelectPending = 0;
            } else {
                m_nStep = 1;
            }
            break;
        }
        if (CheckPosition(p.pan, p.tilt, p.zoom, 2, 1)) {
            m_nStep = 0;
            m_nSelectPending = 1;
        }
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
        if (m_nSelectPending) {
            m_nSelectPending = 0;
        } else {
            DoneReport();
        }
        break;
    default: break;
    }
    return 1;
}
