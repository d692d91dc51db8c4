/*
 * Runs one camera command at a time as request and reply steps: WriteProc builds the frame that
 * the current state and step call for, and ReadProc checks the reply, then moves the step on or
 * ends the command. The codec mode set with each request tells ReadProc which kind of reply to
 * accept. A position command sends, then queries and compares; an iris command queries first, then
 * sends. A failed write or a missed reply leaves state and step alone, so the next poll builds the
 * same request again until the miss limit ends the command.
 */
#include "drivers/ptz/ad/KxDevicePTZAmericanDynamics.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/ad/KxProtocolAD.h"

KX_BUILD_STAMP();

int CKxDevicePTZAmericanDynamics::WriteProc(CKxProtocol* codec, int* delay)
{
    auto* adCodec = dynamic_cast<CKxProtocolAD*>(codec);
    const BYTE a = GetAddressByte();
    if (adCodec) {
        adCodec->SetAddress(a);
    }
    // A new command is taken only while none is running; otherwise this poll carries on with the
    // current one.
    if (m_nState == 0) {
        const int code = StartCommand();
        // Normalised in place before the first frame, because CheckPosition later compares the
        // read-back with these same members.
        if (code == CMD_SET_PTZ) {
            ad::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
        }
        if (!StartPlain(code, "CKxDevicePTZAmericanDynamics::WriteProc", delay)) {
            return 0;
        }
    }

    ad::Frame f;
    int mode = CKxProtocolAD::MODE_ACK;
    switch (m_nState) {
    case CMD_GET_PTZ:
        f = ad::BuildQuery(a);
        mode = CKxProtocolAD::MODE_ANSWER;
        break;
    case CMD_SET_PTZ:
        if (m_nStep == 0) {
            // The frame has an iris field too, so a position move repeats the iris byte of the
            // last answer.
            f = ad::BuildPosition(a, ad::EncodePan(m_nPan), ad::EncodeTilt(m_nTilt), ad::EncodeZoom(m_nZoom), m_iris);
        } else {
            f = ad::BuildQuery(a);
            mode = CKxProtocolAD::MODE_ANSWER;
        }
        break;
    case CMD_SET_IRIS:
        // Step 1 fetches the current position, because the frame that sets the iris also carries
        // pan, tilt and zoom, and outdated values there would move the camera.
        if (m_nStep == 1) {
            f = ad::BuildQuery(a);
            mode = CKxProtocolAD::MODE_ANSWER;
        } else {
            f = ad::BuildPosition(a, m_rawPan, m_rawTilt, m_rawZoom, ad::EncodeIris(m_nIris));
        }
        break;
    case CMD_MOVE_PAN: f = ad::BuildPanMove(a, m_nPanDirection, m_nPanSpeed); break;
    case CMD_MOVE_TILT: f = ad::BuildTiltMove(a, m_nTiltDirection, m_nTiltSpeed); break;
    case CMD_MOVE_ZOOM: f = ad::BuildZoomMove(a, m_nZoomDirection, m_nZoomSpeed); break;
    default: return IdlePoll(delay);
    }
    // Set before the write, so that the codec already knows the reply form when Read is called.
    if (adCodec) {
        adCodec->SetMode(mode);
    }
    return WriteRequest(codec, f.data(), static_cast<int>(f.size()), 0, delay);
}

int CKxDevicePTZAmericanDynamics::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    const auto* adCodec = dynamic_cast<const CKxProtocolAD*>(codec);
    const bool wantAnswer = adCodec && adCodec->GetMode() == CKxProtocolAD::MODE_ANSWER;
    BYTE* reply = nullptr;
    int length = 0;
    ad::Answer answer;
    const bool got = codec && codec->Read(&reply, &length, timeout, 0);
    // An acknowledgement is accepted by its length of one byte alone; an answer has to parse for
    // this camera's address.
    bool ok = got && (wantAnswer ? ad::ParseAnswer(reply, length, GetAddressByte(), answer) : length == 1);
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZAmericanDynamics::ReadProc", "reply of %d bytes refused", length);
    }
    if (!ok) {
        // WriteReadProc polls early with countMisses 0, so only the last read before a repeat
        // counts as a miss.
        if (countMisses) {
            CountMiss();
        }
        return 0;
    }
    m_nNoReply = 0;
    switch (m_nState) {
    case CMD_GET_PTZ:
        m_rawPan = answer.rawPan;
        m_rawTilt = answer.rawTilt;
        m_rawZoom = answer.rawZoom;
        m_iris = answer.iris;
        DoneGetPTZ(ad::DecodePan(answer.rawPan), ad::DecodeTilt(answer.rawTilt), ad::DecodeZoom(answer.rawZoom));
        break;
    case CMD_SET_PTZ:
        // The acknowledgement only confirms receipt; step 1 makes the next poll query where the
        // camera really is.
        if (m_nStep == 0) {
            m_nStep = 1;
            break;
        }
        m_iris = answer.iris;
        // Back to step 0 sends the position once more. With one retry allowed, the second
        // read-back ends the command whatever it says.
        if (CheckPosition(ad::DecodePan(answer.rawPan), ad::DecodeTilt(answer.rawTilt), ad::DecodeZoom(answer.rawZoom),
                          2, 1)) {
            m_nStep = 0;
        }
        break;
    case CMD_SET_IRIS:
        // The raw values go back out unchanged in step 2, which avoids rounding through decode and
        // encode.
        if (m_nStep == 1) {
            m_rawPan = answer.rawPan;
            m_rawTilt = answer.rawTilt;
            m_rawZoom = answer.rawZoom;
            m_iris = answer.iris;
            m_nStep = 2;
            break;
        }
        DoneReport();
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM: DoneReport(); break;
    default: break;
    }
    return 1;
}
