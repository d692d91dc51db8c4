#include "drivers/ptz/ad/KxDevicePTZAmericanDynamics.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/ad/KxProtocolAD.h"

int CKxDevicePTZAmericanDynamics::WriteProc(CKxProtocol* codec, int* delay)
{
    auto* adCodec = dynamic_cast<CKxProtocolAD*>(codec);
    const BYTE a = GetAddressByte();
    if (adCodec) {
        adCodec->SetAddress(a);
    }
    if (m_nState == 0) {
        const int code = TakeCommand();
        if (code) {
            m_nNoReply = 0;
        }
        switch (code) {
        case 0: return IdlePoll(delay);
        case CMD_GET_PTZ: m_nState = code; break;
        case CMD_SET_PTZ:
            ad::NormalizeSetPTZ(m_nPan, m_nTilt, m_nZoom);
            m_nState = code;
            m_nStep = 0;
            m_nRetry = 0;
            break;
        case CMD_SET_IRIS:
            m_nState = code;
            m_nStep = 1;
            break;
        case CMD_MOVE_PAN:
        case CMD_MOVE_TILT:
        case CMD_MOVE_ZOOM: m_nState = code; break;
        case CMD_SET_FOCUS:
            CKxLogger::Log(0, KX_WARNING, this, "CKxDevicePTZAmericanDynamics::WriteProc", "%s",
                           "CMD_FOCUS is not supported yet");
            FinishUnsupported();
            return IdlePoll(delay);
        default: FinishUnsupported(); return IdlePoll(delay);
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
            f = ad::BuildPosition(a, ad::EncodePan(m_nPan), ad::EncodeTilt(m_nTilt), ad::EncodeZoom(m_nZoom), m_iris);
        } else {
            f = ad::BuildQuery(a);
            mode = CKxProtocolAD::MODE_ANSWER;
        }
        break;
    case CMD_SET_IRIS:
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
    bool ok = got && (wantAnswer ? ad::ParseAnswer(reply, length, GetAddressByte(), answer) : length == 1);
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZAmericanDynamics::ReadProc", "reply of %d bytes refused", length);
    }
    if (!ok) {
        if (countMisses && ++m_nNoReply > KX_PTZ_MISS_LIMIT) {
            const int code = m_nState;
            m_nNoReply = 0;
            m_nState = 0;
            FinishNoResponse(code);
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
        m_nPan = ad::DecodePan(answer.rawPan);
        m_nTilt = ad::DecodeTilt(answer.rawTilt);
        m_nZoom = ad::DecodeZoom(answer.rawZoom);
        Done();
        OnEvtGetPTZ(m_nPan, m_nTilt, m_nZoom);
        break;
    case CMD_SET_PTZ:
        if (m_nStep == 0) {
            m_nStep = 1;
            break;
        }
        m_iris = answer.iris;
        m_nReadPan = ad::DecodePan(answer.rawPan);
        m_nReadTilt = ad::DecodeTilt(answer.rawTilt);
        m_nReadZoom = ad::DecodeZoom(answer.rawZoom);
        if (!IsPositionNear(m_nReadPan - m_nPan, m_nReadTilt - m_nTilt, m_nReadZoom - m_nZoom, 2) && m_nRetry < 1) {
            ++m_nRetry;
            m_nStep = 0;
            break;
        }
        m_nPan = m_nReadPan;
        m_nTilt = m_nReadTilt;
        m_nZoom = m_nReadZoom;
        Done();
        OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
        break;
    case CMD_SET_IRIS:
        if (m_nStep == 1) {
            m_rawPan = answer.rawPan;
            m_rawTilt = answer.rawTilt;
            m_rawZoom = answer.rawZoom;
            m_iris = answer.iris;
            m_nStep = 2;
            break;
        }
        Done();
        OnEvtSetIris(m_nIris);
        break;
    case CMD_MOVE_PAN:
        Done();
        OnEvtMovePan(m_nPanDirection, m_nPanSpeed);
        break;
    case CMD_MOVE_TILT:
        Done();
        OnEvtMoveTilt(m_nTiltDirection, m_nTiltSpeed);
        break;
    case CMD_MOVE_ZOOM:
        Done();
        OnEvtMoveZoom(m_nZoomDirection, m_nZoomSpeed);
        break;
    default: break;
    }
    return 1;
}
