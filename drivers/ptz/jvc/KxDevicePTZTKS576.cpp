/*
 * Runs one camera command at a time as a state machine shared by WriteProc and ReadProc. WriteProc
 * takes a command when m_nState is 0 and sends the frame for the current state and step; ReadProc
 * checks the answer and moves the step on or finishes with an event. Odd steps exchange a frame
 * and even ones are pauses, apart from step 0, which sends the initialisation. m_nShortReply, set
 * while writing, tells the read whether to expect an acknowledgement or data.
 */
#include "drivers/ptz/jvc/KxDevicePTZTKS576.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/jvc/JvcTks576.h"
#include "drivers/ptz/jvc/KxProtocolTKS576.h"

KX_BUILD_STAMP();

namespace {
enum : int { JVC_CMD_INIT = 13 };
} // namespace

int CKxDevicePTZTKS576::CmdInit()
{
    return PostCommand(JVC_CMD_INIT);
}

int CKxDevicePTZTKS576::PauseStep(int* delay)
{
    // The step moves on before the wait, so the WriteProc call after the pause sends the next
    // frame.
    ++m_nStep;
    return IdlePoll(delay, kPauseMs);
}

int CKxDevicePTZTKS576::WriteProc(CKxProtocol* codec, int* delay)
{
    const BYTE a = GetAddressByte();
    if (auto* jvc = dynamic_cast<CKxProtocolTKS576*>(codec)) {
        jvc->SetAddress(a);
    }
    // A new command is taken only when idle. With a state still set, the same step is sent again,
    // which is how an unanswered frame gets repeated.
    if (m_nState == 0) {
        const int code = StartCommand();
        if (code == 0) {
            return IdlePoll(delay);
        }
        switch (code) {
        case CMD_GET_PTZ: m_nState = code; m_nStep = 7; break;
        case CMD_SET_PTZ:
            // Normalising the members themselves means that the closing event reports the limited
            // values: a requested tilt of 270 is sent and reported as 0.
            tks576::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
            StartSetPTZ(1);
            break;
        case CMD_SET_FOCUS:
            m_nFocus = ptz::ClampInt(m_nFocus, 0, 100);
            m_nState = code;
            m_nStep = 18;
            break;
        case CMD_GET_FOCUS: m_nState = code; break;
        case CMD_MOVE_PAN: m_nState = code; m_nStep = 12; break;
        case CMD_MOVE_TILT: m_nState = code; m_nStep = 14; break;
        case CMD_MOVE_ZOOM: m_nState = code; m_nStep = 16; break;
        case CMD_MOVE_FOCUS: m_nState = code; m_nStep = 18; break;
        case JVC_CMD_INIT: m_nState = code; m_nStep = 0; break;
        default: return Unsupported(delay);
        }
    }

    tks576::Frame f;
    bool ackOnly = false; // the frame is a move or a focus setting
    switch (m_nState) {
    case CMD_SET_PTZ:
        switch (m_nStep) {
        case 1: f = tks576::BuildSetValue(a, tks576::kPan, tks576::EncodePan(m_nPan)); break;
        case 3: f = tks576::BuildSetValue(a, tks576::kTilt, tks576::EncodeTilt(m_nTilt)); break;
        case 5: f = tks576::BuildSetValue(a, tks576::kZoom, tks576::EncodeZoom(m_nZoom)); break;
        case 2:
        case 4:
        case 6: return PauseStep(delay);
        // Step 7 is reached after the pause that follows zoom. All three settings have been
        // acknowledged by then, so the command ends without another frame.
        default:
            Done();
            OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
            return IdlePoll(delay);
        }
        m_nShortReply = 1;
        break;
    case CMD_GET_PTZ:
    case JVC_CMD_INIT:
        // Only step 0 differs from a position read. Once acknowledged, the initialisation goes on
        // through steps 7 to 11 and so also refreshes pan, tilt and zoom.
        if (m_nState == JVC_CMD_INIT && m_nStep == 0) {
            f = tks576::BuildInit(a);
            m_nShortReply = 1;
            break;
        }
        switch (m_nStep) {
        case 7: f = tks576::BuildQuery(a, tks576::kPan); break;
        case 9: f = tks576::BuildQuery(a, tks576::kTilt); break;
        case 11: f = tks576::BuildQuery(a, tks576::kZoom); break;
        case 8:
        case 10: return PauseStep(delay);
        default: return IdlePoll(delay);
        }
        m_nShortReply = 0;
        break;
    case CMD_SET_FOCUS:
        f = tks576::BuildSetValue(a, tks576::kFocus, tks576::EncodeFocus(m_nFocus));
        ackOnly = true;
        break;
    case CMD_GET_FOCUS:
        f = tks576::BuildQuery(a, tks576::kFocus);
        m_nShortReply = 0;
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case CMD_MOVE_FOCUS: {
        // An unacknowledged move goes out again (it is only a speed): the camera has to
        // confirm it before it is reported done, or the miss limit ends it.
        switch (m_nState) {
        case CMD_MOVE_PAN: f = tks576::BuildMove(a, tks576::Axis::Pan, m_nPanDirection, m_nPanSpeed); break;
        case CMD_MOVE_TILT: f = tks576::BuildMove(a, tks576::Axis::Tilt, m_nTiltDirection, m_nTiltSpeed); break;
        case CMD_MOVE_ZOOM: f = tks576::BuildMove(a, tks576::Axis::Zoom, m_nZoomDirection, m_nZoomSpeed); break;
        default: f = tks576::BuildMove(a, tks576::Axis::Focus, m_nFocusDirection, m_nFocusSpeed); break;
        }
        ackOnly = true;
        break;
    }
    default: return IdlePoll(delay);
    }
    if (ackOnly) {
        // Moves and the focus setting are answered by the acknowledgement alone, also
        // right after a query left the codec in data mode.
        m_nShortReply = 1;
    }
    // A data answer gets kDataTimeoutMs, an acknowledgement the shorter-form reply its own
    // KX_PTZ_REPLY_TIMEOUT_MS.
    const int replyDelay = (ackOnly || m_nShortReply) ? KX_PTZ_REPLY_TIMEOUT_MS : kDataTimeoutMs;
    return WriteRequest(codec, f.data(), static_cast<int>(f.size()), 0, delay, KX_PTZ_WRITE_TIMEOUT_MS, replyDelay);
}

int CKxDevicePTZTKS576::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    if (auto* jvc = dynamic_cast<CKxProtocolTKS576*>(codec)) {
        // The mode must reach the codec before Read, because it selects the scanner that decides
        // where the answer ends.
        jvc->SetShortReply(m_nShortReply);
    }
    BYTE* reply = nullptr;
    int length = 0;
    int value = 0;
    const bool got = codec && codec->Read(&reply, &length, timeout, 0);
    // In acknowledgement mode a successful read is enough; in data mode the frame must also parse,
    // and a refused one is handled like a missing answer.
    const bool ok = got && (m_nShortReply || tks576::ParseAnswer(reply, length, value));
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZTKS576::ReadProc", "reply of %d bytes refused", length);
    }
    if (!ok) {
        // A non-zero code names the command that ran out of attempts. Any command but the
        // initialisation is replaced by one, and as m_nState is then non-zero, WriteProc sends it
        // before taking another command.
        const int code = countMisses ? CountMiss() : 0;
        if (code == JVC_CMD_INIT) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxDevicePTZTKS576::ReadProc", "%s", "initialisation not answered");
        } else if (code) {
            // Initialise the camera again; an initialisation that fails is not repeated.
            m_nState = JVC_CMD_INIT;
            m_nStep = 0;
        }
        return 0;
    }
    // A usable answer clears the count, so only misses in a row add up to the limit.
    m_nNoReply = 0;
    switch (m_nState) {
    case JVC_CMD_INIT:
    case CMD_GET_PTZ:
        if (m_nState == JVC_CMD_INIT && m_nStep == 0) {
            m_nStep = 7;
            break;
        }
        // Each answer is stored by the step that asked for it: 7 pan, 9 tilt, 11 zoom. Steps 8 and
        // 10 match no branch, so an answer read during a pause changes nothing.
        if (m_nStep == 7) {
            m_nPan = tks576::DecodePan(value);
            m_nStep = 8;
        } else if (m_nStep == 9) {
            m_nTilt = tks576::DecodeTilt(value);
            m_nStep = 10;
        } else if (m_nStep == 11) {
            m_nZoom = tks576::DecodeZoom(value);
            // The state is copied before Done ends the command, because it still has to choose
            // between the two events.
            const int state = m_nState;
            Done();
            if (state == JVC_CMD_INIT) {
                OnEvtInitDone();
            } else {
                OnEvtGetPTZ(m_nPan, m_nTilt, m_nZoom);
            }
        }
        break;
    case CMD_SET_PTZ:
        // Only a step that sent a frame can be acknowledged; the pauses at 2, 4 and 6 are advanced
        // by PauseStep.
        if (m_nStep == 1 || m_nStep == 3 || m_nStep == 5) {
            ++m_nStep;
        }
        break;
    case CMD_SET_FOCUS:
        Done();
        OnEvtSetFocus(m_nFocus);
        break;
    case CMD_GET_FOCUS:
        m_nFocus = tks576::DecodeFocus(value);
        Done();
        OnEvtGetFocus(m_nFocus);
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case CMD_MOVE_FOCUS: DoneReport(); break;
    default: break;
    }
    return 1;
}
