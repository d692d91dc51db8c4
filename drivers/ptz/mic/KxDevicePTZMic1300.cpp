/*
 * Runs the camera as a step machine: WriteProc sends the frame that m_nState and m_nStep call for,
 * and ReadProc uses the reply, or its absence, to choose the next step or end the command.
 * WriteProc starts a new command only when m_nState is 0. Pan, tilt, zoom, wiper and the first
 * iris step share m_motion, because each motion frame carries the whole of it. When CountMiss
 * reports the miss limit, the line-speed set-up starts by itself as recovery.
 */
#include "drivers/ptz/mic/KxDevicePTZMic1300.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/mic/KxProtocolMic1300.h"

KX_BUILD_STAMP();

namespace {
// Posted like the CMD_ codes and then kept in m_nState, so they must stay distinct from every CMD_
// code the switches handle.
enum : int { MIC_CMD_SET_ADDRESS = 13, MIC_CMD_SETUP = 14 };
// Sent in this order by iris steps 8 to 11, indexed by m_nStep - 8.
const BYTE kIrisXX[4] = {0x5A, 0x33, 0x01, 0x31};
} // namespace

int CKxDevicePTZMic1300::CmdSetAddress(BYTE newAddress)
{
    // The new address is stored only after the post is accepted, so a refused call cannot redirect
    // a change that is already running.
    if (newAddress == 0 || !PostCommand(MIC_CMD_SET_ADDRESS)) {
        return 0;
    }
    m_newAddress = newAddress;
    return 1;
}

int CKxDevicePTZMic1300::CmdSetup()
{
    return PostCommand(MIC_CMD_SETUP);
}

void CKxDevicePTZMic1300::StartRecovery()
{
    // This enters the state without a posted command, so it must itself set everything WriteProc
    // sets when it starts MIC_CMD_SETUP.
    m_nState = MIC_CMD_SETUP;
    m_nStep = 2;
    m_nPause = 1;
    m_nSetupMisses = 0;
}

BYTE CKxDevicePTZMic1300::FrameAddress() const
{
    // The set-address frames of steps 0 and 1 still go to the old address; only the probe of step
    // 7 goes to the new one.
    return (m_nState == MIC_CMD_SET_ADDRESS && m_nStep == 7) ? m_newAddress : GetAddressByte();
}

int CKxDevicePTZMic1300::WriteProc(CKxProtocol* codec, int* delay)
{
    auto* mic = dynamic_cast<CKxProtocolMic1300*>(codec);
    if (m_nState == 0) {
        const int code = StartCommand();
        if (code == 0) {
            return IdlePoll(delay);
        }
        m_nPause = 1;
        switch (code) {
        case CMD_GET_PTZ: m_nState = code; break;
        case CMD_SET_PTZ:
            // Position answers decode to 0..359 and 0..100, so the target must be in the same
            // ranges before CheckPosition compares them.
            mic1300::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
            StartSetPTZ(6);
            break;
        case CMD_SET_IRIS:
            m_nState = code;
            // The iris runs through steps 12, 8, 9, 10, 11: one motion frame, then four raw ones.
            m_nStep = 12;
            break;
        case CMD_MOVE_PAN:
        case CMD_MOVE_TILT:
        case CMD_MOVE_ZOOM:
        case CMD_WIPER: m_nState = code; break;
        case MIC_CMD_SET_ADDRESS:
            m_nState = code;
            m_nStep = 0;
            break;
        case MIC_CMD_SETUP:
            m_nState = code;
            m_nStep = 2;
            m_nSetupMisses = 0;
            break;
        case CMD_SET_FOCUS:
            return UnsupportedFocus("CKxDevicePTZMic1300::WriteProc", delay, "CMD_SET_FOCUS is not supported yet");
        default: return Unsupported(delay);
        }
    }

    // These sequences put one idle poll of kPauseMs before their first frame and after each usable
    // reply. A missed reply leaves m_nPause at 0, so the retry goes out without it.
    if ((m_nState == CMD_SET_IRIS || m_nState == MIC_CMD_SET_ADDRESS || m_nState == MIC_CMD_SETUP) && m_nPause) {
        m_nPause = 0;
        return IdlePoll(delay, kPauseMs);
    }

    const BYTE a = FrameAddress();
    if (mic) {
        // The codec filters replies by address, so it has to follow each frame; at step 7 it must
        // listen for the new address or the confirming answer would be skipped.
        mic->SetAddress(a);
        // While the change is confirmed the camera may answer from either address.
        const bool changing = m_nState == MIC_CMD_SET_ADDRESS && m_nStep == 1;
        mic->SetSecondAddress(changing ? m_newAddress : -1);
    }
    mic1300::Frame f;
    switch (m_nState) {
    case CMD_GET_PTZ: f = mic1300::BuildQuery(a); break;
    case CMD_SET_PTZ: f = m_nStep == 6 ? mic1300::BuildGoto(a, m_nPan, m_nTilt, m_nZoom) : mic1300::BuildQuery(a); break;
    case CMD_SET_IRIS:
        if (m_nStep == 12) {
            // An iris of 70 gives 0 and 71 gives 1. The raw frames that follow read the stored
            // flag, not m_nIris.
            m_motion.irisHigh = m_nIris > 70 ? 1 : 0;
            f = mic1300::BuildMotion(a, m_motion);
        } else if (m_nStep >= 8 && m_nStep <= 11) {
            f = mic1300::BuildRaw(a, kIrisXX[m_nStep - 8], m_motion.irisHigh ? 2 : 3);
        } else {
            return IdlePoll(delay);
        }
        break;
    case CMD_MOVE_PAN: {
        const BYTE sb = mic1300::SpeedByte(m_nPanSpeed);
        // Speed 0 clears the active flag and so stops the pan, while 1 percent already gives byte
        // 2 and keeps it set. The tilt and zoom fields stay as last commanded, so this frame
        // repeats them unchanged.
        m_motion.panActive = sb != 0;
        m_motion.panDirection = m_nPanDirection;
        m_motion.panSpeed = sb;
        f = mic1300::BuildMotion(a, m_motion);
        break;
    }
    case CMD_MOVE_TILT: {
        const BYTE sb = mic1300::SpeedByte(m_nTiltSpeed);
        m_motion.tiltActive = sb != 0;
        m_motion.tiltDirIsZero = m_nTiltDirection == 0;
        m_motion.tiltSpeed = sb;
        f = mic1300::BuildMotion(a, m_motion);
        break;
    }
    case CMD_MOVE_ZOOM:
        // The motion frame has no zoom speed, so any speed above 0 only switches the zoom on.
        m_motion.zoomActive = mic1300::SpeedByte(m_nZoomSpeed) != 0;
        m_motion.zoomDirIsZero = m_nZoomDirection == 0;
        f = mic1300::BuildMotion(a, m_motion);
        break;
    case CMD_WIPER:
        m_motion.wiper = m_nWiper;
        f = mic1300::BuildMotion(a, m_motion);
        break;
    case MIC_CMD_SET_ADDRESS:
        f = m_nStep == 7 ? mic1300::BuildProbe(a) : mic1300::BuildSetAddress(a, m_newAddress);
        break;
    case MIC_CMD_SETUP:
        // The rate must be switched before the frame is written. An answer at 1200 (step 2) leads
        // through 4 to 5; one at 9600 (step 3) goes straight to 5, which also clears the
        // remembered motion, iris and wiper.
        switch (m_nStep) {
        case 2: OnEvtLineSpeed(1); f = mic1300::BuildProbe(a); break;
        case 3: OnEvtLineSpeed(0); f = mic1300::BuildProbe(a); break;
        case 4: OnEvtLineSpeed(1); f = mic1300::BuildSetup(a, m_setupData); break;
        default:
            OnEvtLineSpeed(0);
            m_motion = mic1300::Motion{};
            f = mic1300::BuildMotion(a, m_motion);
            break;
        }
        break;
    default: return IdlePoll(delay);
    }
    return WriteRequest(codec, f.data(), static_cast<int>(f.size()), 0, delay);
}

// Returns 1 only for a usable reply. With countMisses 0 an empty read changes nothing, so the same
// step stays pending.
int CKxDevicePTZMic1300::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    BYTE* reply = nullptr;
    int length = 0;
    const bool got = codec && codec->Read(&reply, &length, timeout, 0);
    int pan = 0, tilt = 0, zoom = 0;
    const bool hasPosition = got && mic1300::ParsePosition(reply, length, pan, tilt, zoom);
    // A reply the driver cannot use proves nothing: it counts like a missing one, so a
    // camera that only ever sends those still reaches the miss limit.
    const bool positionStep = m_nState == CMD_GET_PTZ || (m_nState == CMD_SET_PTZ && m_nStep == 7);
    const bool usable = got && mic1300::IsAcceptedReply(reply, length) && (!positionStep || hasPosition);
    if (got && !usable) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZMic1300::ReadProc", "reply of %d bytes ignored", length);
    }
    if (!usable) {
        if (!countMisses) {
            return 0;
        }
        if (m_nState == MIC_CMD_SETUP) {
            // A miss flips the rate: steps 2 and 4 go on to the 9600 probe, 3 and 5 back to the
            // 1200 one.
            m_nStep = (m_nStep == 2 || m_nStep == 4) ? 3 : 2;
            // Replies in between do not reset this count, so a sequence that keeps falling back
            // still ends, on its 41st miss. The line is left at 9600.
            if (++m_nSetupMisses > kSetupMissLimit) {
                OnEvtLineSpeed(0);
                if (!m_nTaken) {
                    CKxLogger::Log(0, KX_ERROR, this, "CKxDevicePTZMic1300::ReadProc", "%s",
                                   "camera does not answer at 1200 or 9600 baud");
                }
                EndNoResponse();
            }
            return 0;
        }
        if (m_nState == MIC_CMD_SET_ADDRESS) {
            // Unconfirmed: probe the new address; unanswered there: ask again at the old.
            if (m_nStep == 1) {
                m_nStep = 7;
            } else if (m_nStep == 7) {
                m_nStep = 1;
            }
        }
        // Steps other than the address probe are simply repeated until the limit is reached.
        if (CountMiss()) {
            StartRecovery();
        }
        return 0;
    }
    m_nNoReply = 0;
    m_nPause = 1;
    switch (m_nState) {
    case CMD_GET_PTZ: DoneGetPTZ(pan, tilt, zoom); break;
    case CMD_SET_PTZ:
        // Once the goto is answered, step 7 queries the position; a nonzero CheckPosition sends
        // the goto again.
        if (m_nStep == 6) {
            m_nStep = 7;
        } else if (CheckPosition(pan, tilt, zoom, 2, 10)) {
            m_nStep = 6;
        }
        break;
    case CMD_SET_IRIS:
        if (m_nStep == 12) {
            m_nStep = 8;
        } else if (m_nStep >= 8 && m_nStep < 11) {
            ++m_nStep;
        } else {
            DoneReport();
        }
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case CMD_WIPER: DoneReport(); break;
    case MIC_CMD_SET_ADDRESS:
        // The set-address frame is sent again at step 1 before step 7 probes the new address.
        if (m_nStep == 0) {
            m_nStep = 1;
        } else if (m_nStep == 1) {
            m_nStep = 7;
        } else {
            // The camera answered at its new address: only now does the driver follow it.
            SetAddress(m_newAddress);
            Done();
            OnEvtSetAddress(m_newAddress);
        }
        break;
    case MIC_CMD_SETUP:
        if (m_nStep == 2) {
            // Step 4 is reached only from here, so its frame always carries this value.
            m_setupData = 0x80;
            m_nStep = 4;
        } else if (m_nStep == 3 || m_nStep == 4) {
            m_nStep = 5;
        } else {
            Done();
            OnEvtSetupDone();
        }
        break;
    default: break;
    }
    return 1;
}
