/*
 * Carries out one camera command at a time as a series of request and reply exchanges. WriteProc
 * takes a new command only when the state is idle, then builds the frame that the state and step
 * call for and sends it. ReadProc waits for the matching reply, and Advance uses it to move to the
 * next step or to close the command and raise its event. A step without a reply stays where it is,
 * so the next WriteProc builds the same frame again. The motion state outlives the commands,
 * because a move on one axis must repeat what the other axes are doing.
 */
#include "drivers/ptz/pelco/KxDevicePTZPelco.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/pelco/KxProtocolPelco.h"

KX_BUILD_STAMP();

namespace {

// Steps of the states (the numbers the frames are known by).
enum : int {
    kStepMotion = 0,
    // The three goto steps must stay consecutive and in this order, because Advance goes from one
    // to the next by adding 1.
    kStepGotoPan = 6,
    kStepGotoTilt = 7,
    kStepGotoZoom = 8,
    kStepQueryPan = 9,
    kStepQueryTilt = 10,
    kStepQueryZoom = 11,
};

constexpr BYTE kInitFrames[5] = {pelco::kInit1, pelco::kInit2, pelco::kInit3, pelco::kInit4, pelco::kInit5};

} // namespace

CKxDevicePTZPelco::CKxDevicePTZPelco(const std::string& iniPath)
{
    m_nState = kStateInit; // construction starts the initialisation, no command of its own
    if (PelcoIniRead(iniPath, m_settings)) {
        CKxLogger::Log(4, KX_INFO, this, "CKxDevicePTZPelco::CKxDevicePTZPelco",
                       "%s: MAX_NO_REPLY_COUNT=%d MAX_OPTICAL_ZOOM=%d PAN_REVERSE=%d", iniPath.c_str(),
                       m_settings.maxNoReplyCount, m_settings.maxOpticalZoom, m_settings.panReverse);
    }
}

int CKxDevicePTZPelco::StartNextCommand(int* delay)
{
    const int code = StartCommand();
    switch (code) {
    case 0: return IdlePoll(delay);
    case CMD_GET_PTZ:
        m_nState = code;
        m_nStep = kStepQueryPan;
        return 1;
    case CMD_SET_PTZ:
        // Done before the first frame, so the goto frames, their repeats and the final OnEvtSetPTZ
        // all use the adjusted target, not the one posted.
        pelco::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
        m_nState = code;
        m_nStep = kStepGotoPan;
        return 1;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case kStateInit:
        m_nState = code;
        m_nStep = 0;
        return 1;
    default: return Unsupported(delay);
    }
}

pelco::Frame CKxDevicePTZPelco::BuildCurrentFrame() const
{
    const BYTE a = GetAddressByte();
    switch (m_nState) {
    case kStateInit:
        // Step 0 falls through to a motion frame, and steps 1 to 5 pick entries 0 to 4 of the
        // table. Only the fifth frame carries the value 2; the others carry 0.
        if (m_nStep >= 1 && m_nStep <= 5) return pelco::BuildExtended(a, kInitFrames[m_nStep - 1], m_nStep == 5 ? 2 : 0);
        return pelco::BuildMotion(a, m_motion);
    case CMD_GET_PTZ:
        return pelco::BuildExtended(a, m_nStep == kStepQueryPan    ? pelco::kQueryPan
                                       : m_nStep == kStepQueryTilt ? pelco::kQueryTilt
                                                                   : pelco::kQueryZoom,
                                    0);
    case CMD_SET_PTZ:
        if (m_nStep == kStepGotoPan) return pelco::BuildExtended(a, pelco::kGotoPan, pelco::EncodePan(m_nPan, m_settings.panReverse));
        if (m_nStep == kStepGotoTilt) return pelco::BuildExtended(a, pelco::kGotoTilt, pelco::EncodeTilt(m_nTilt));
        return pelco::BuildExtended(a, pelco::kGotoZoom, pelco::EncodeZoom(m_nZoom, m_settings.maxOpticalZoom));
    default:
        return pelco::BuildMotion(a, m_motion);
    }
}

int CKxDevicePTZPelco::WriteProc(CKxProtocol* codec, int* delay)
{
    auto* pelcoCodec = dynamic_cast<CKxProtocolPelco*>(codec);
    // Set before each exchange, since the codec drops replies whose address byte differs from the
    // one it holds.
    if (pelcoCodec) pelcoCodec->SetAddress(GetAddressByte());

    // A command under way skips this and goes straight to its current step, which is how both
    // follow-up steps and repeats are sent.
    if (m_nState == kStateIdle && !StartNextCommand(delay)) {
        return 0;
    }
    switch (m_nState) {
    case kStateInit:
    case CMD_GET_PTZ:
    case CMD_SET_PTZ:
        break;
    case CMD_MOVE_PAN:
        // A speed of 0 or less means stop, whatever the direction says. Only the pan fields change
        // here, so a tilt or zoom in progress goes out again unchanged in the same frame.
        m_motion.panCode = m_nPanSpeed <= 0 ? pelco::kPanStop : (m_nPanDirection ? pelco::kPanRight : pelco::kPanLeft);
        m_motion.panSpeed = pelco::SpeedByte(m_nPanSpeed);
        break;
    case CMD_MOVE_TILT:
        m_motion.tiltCode = m_nTiltSpeed <= 0 ? pelco::kTiltStop : (m_nTiltDirection ? pelco::kTiltUp : pelco::kTiltDown);
        m_motion.tiltSpeed = pelco::SpeedByte(m_nTiltSpeed);
        break;
    case CMD_MOVE_ZOOM:
        // Zoom has no speed field in the motion state, so the speed only decides between moving
        // and stopping.
        m_motion.zoomCode = m_nZoomSpeed <= 0 ? pelco::kZoomStop : (m_nZoomDirection ? pelco::kZoomTele : pelco::kZoomWide);
        break;
    default:
        return IdlePoll(delay);
    }
    const pelco::Frame frame = BuildCurrentFrame();
    const bool query = m_nState == CMD_GET_PTZ;
    // Query answers have 7 bytes and acknowledgements 4. ReadProc applies the same rule, so the
    // two must be changed together.
    if (pelcoCodec) pelcoCodec->SetExpectedLength(query ? pelco::kFrameLength : pelco::kAckLength);
    return WriteRequest(codec, frame.data(), pelco::kFrameLength, 0, delay);
}

int CKxDevicePTZPelco::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == kStateIdle) return 0;
    BYTE* reply = nullptr;
    int length = 0;
    const int expected = m_nState == CMD_GET_PTZ ? pelco::kFrameLength : pelco::kAckLength;
    if (codec && codec->Read(&reply, &length, timeout, 0) && reply && length >= expected) {
        m_nNoReply = 0;
        Advance(reply, length);
        return 1;
    }
    // A caller that only looks for early input passes 0, and the miss is then not charged to the
    // command.
    if (!countMisses) return 0;
    // Until the limit the step goes out again at the next poll; then the request ends
    // here, it is not reported done.
    const int step = m_nStep;
    // Copied before CountMiss, which can end the request, because the log line and the test below
    // need the values from before.
    const int taken = m_nTaken;
    const int code = CountMiss(m_settings.maxNoReplyCount);
    if (code) {
        CKxLogger::Log(0, KX_WARNING, this, "CKxDevicePTZPelco::ReadProc", "no reply to command %d step %d, given up",
                       code, step);
        if (!taken) {
            // The initialisation construction started: the application still hears it ended.
            OnEvtCommandError(code, "%s", KX_TEXT_NO_RESPONSE);
        }
    }
    return 0;
}

void CKxDevicePTZPelco::Advance(const BYTE* reply, int /*length*/)
{
    switch (m_nState) {
    case kStateInit:
        // Steps 0 to 4 move on and step 5 finishes, so a full initialisation takes six accepted
        // replies.
        if (m_nStep < 5) {
            ++m_nStep;
            return;
        }
        Done();
        OnEvtInitDone();
        return;
    case CMD_GET_PTZ: {
        // Reads bytes 4 and 5, which are present because ReadProc accepts no query reply shorter
        // than 7 bytes.
        const WORD v = pelco::AnswerValue(reply);
        if (m_nStep == kStepQueryPan) {
            // Each axis is stored as its answer arrives. A query given up halfway therefore leaves
            // a new pan beside an old zoom, and no event reports that mix.
            m_nPan = pelco::DecodePan(v, m_settings.panReverse);
            m_nStep = kStepQueryTilt;
            return;
        }
        if (m_nStep == kStepQueryTilt) {
            m_nTilt = pelco::DecodeTilt(v);
            m_nStep = kStepQueryZoom;
            return;
        }
        m_nZoom = pelco::DecodeZoom(v);
        // The event comes after Done but still reads the three position members, so Done must
        // leave them intact.
        Done();
        OnEvtGetPTZ(m_nPan, m_nTilt, m_nZoom);
        return;
    }
    case CMD_SET_PTZ:
        if (m_nStep < kStepGotoZoom) {
            ++m_nStep;
            return;
        }
        Done();
        OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
        return;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM: DoneReport(); return;
    default: m_nState = kStateIdle; return;
    }
}
