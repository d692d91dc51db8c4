/*
 * Drives one Dunmere camera on a shared line as a request and reply state machine. WriteProc takes
 * a command when m_nState is 0 and sends the payload that BuildPayload derives from the state;
 * ReadProc passes a reply with the right address to Advance, which steps the command on or
 * finishes it and raises its event. A refused or missing reply leaves the state as it is, so the
 * next WriteProc sends that step again until ReadProc has counted too many misses. When no command
 * is running, the same path can carry alarm polls.
 */
#include "drivers/ptz/dunmere/KxDevicePTZDunmere.h"

#include "core/base/KxLogger.h"
#include "drivers/md/KxProtocolMD.h"
#include "drivers/ptz/dunmere/DunmerePayload.h"

KX_BUILD_STAMP();

namespace {
constexpr const char* kWrite = "CKxDevicePTZDunmere::WriteProc";
constexpr const char* kRead = "CKxDevicePTZDunmere::ReadProc";
constexpr int kMasterFlag = 1;
} // namespace

// A zero m_nState lets the next WriteProc take another command. Advance calls this before it
// raises an event, so the state is already idle when the event goes out.
void CKxDevicePTZDunmere::FinishCommand()
{
    m_nState = 0;
    Finish();
}

void CKxDevicePTZDunmere::TakeNextCommand()
{
    const int code = TakeCommand();
    switch (code) {
    case 0: return;
    case CMD_GET_PTZ: m_nState = code; return;
    case CMD_SET_PTZ:
        CKxLogger::Log(0, KX_INFO, this, kWrite, "CMD_SET_PTZ %d,%d,%d", m_nPan, m_nTilt, m_nZoom);
        m_nPan = ptz::WrapAngle360(m_nPan);
        // Compared with the read-back, which is always 0..359 and 0..100.
        m_nTilt = ptz::WrapAngle360(m_nTilt);
        // Without the limit a request for zoom 150 would be compared as 150 with a read-back near
        // 99, a gap of 51.
        m_nZoom = ptz::ClampInt(m_nZoom, 0, 100);
        m_nState = code;
        m_nPositionStep = 0;
        m_nRetry = 0;
        // Steering the head ends idle alarm polling; CMD_SET_DOPLER can turn it on again.
        m_nAlarmPolling = 0;
        return;
    case CMD_SET_IRIS: m_nState = code; return;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
        m_nState = code;
        m_nAlarmPolling = 0;
        return;
    case CMD_SET_DOPLER:
        CKxLogger::Log(0, KX_INFO, this, kWrite, "CMD_SET_DOPLER %d,%d,%d", m_nDoplerOn, m_nDoplerParameter1,
                       m_nDoplerParameter2);
        m_nState = code;
        // Follows the requested switch, not the one in the reply. Polls start only once the
        // command is over, since BuildPayload polls in state 0 alone.
        m_nAlarmPolling = m_nDoplerOn;
        return;
    case CMD_GET_DOPLER: m_nState = code; return;
    case CMD_SET_DOPLER_MASK:
    case CMD_GET_DOPLER_MASK:
        m_nSectorIndex = -1;
        m_nState = code;
        return;
    default:
        m_nState = 0;
        FinishUnsupported();
        return;
    }
}

// Changes no member, so a resend in the same state gives the same bytes. 0 means there is nothing
// to send.
int CKxDevicePTZDunmere::BuildPayload(BYTE* out) const
{
    using namespace dunmere;
    const BYTE a = GetAddressByte();
    switch (m_nState) {
    case CMD_GET_PTZ: return BuildReadPosition(out, a);
    case CMD_SET_PTZ:
        return m_nPositionStep == 0 ? BuildPosition(out, a, m_nPan, m_nTilt, m_nZoom) : BuildReadPosition(out, a);
    case CMD_SET_IRIS: return BuildIris(out, a, m_nIris);
    case CMD_MOVE_PAN: return BuildMove(out, a, 0, m_nPanDirection, m_nPanSpeed);
    case CMD_MOVE_TILT: return BuildMove(out, a, 1, m_nTiltDirection, m_nTiltSpeed);
    case CMD_MOVE_ZOOM: return BuildMove(out, a, 2, m_nZoomDirection, m_nZoomSpeed);
    case CMD_SET_DOPLER: return BuildSetDoppler(out, a, m_nDoplerOn, m_nDoplerParameter1, m_nDoplerParameter2);
    case CMD_GET_DOPLER: return BuildGetDoppler(out, a);
    case CMD_SET_DOPLER_MASK:
        // With a count of 2 the index runs -1, 0, 1, 2: header, two sectors, end payload.
        if (m_nSectorIndex < 0) return BuildSetSectorsHeader(out, a, m_doplerMask.tag, m_doplerMask.count);
        if (m_nSectorIndex < m_doplerMask.count && m_nSectorIndex < kMaxSectors) {
            const auto& s = m_doplerMask.sector[m_nSectorIndex];
            return BuildSetSector(out, a, static_cast<BYTE>(m_nSectorIndex), s.first, s.second);
        }
        return BuildSetSectorsEnd(out, a);
    case CMD_GET_DOPLER_MASK:
        if (m_nSectorIndex < 0) return BuildGetSectorsHeader(out, a);
        return BuildGetSector(out, a, static_cast<BYTE>(m_nSectorIndex));
    case 0:
        return m_nAlarmPolling ? BuildPollAlarm(out, a) : 0;
    default: return 0;
    }
}

int CKxDevicePTZDunmere::WriteProc(CKxProtocol* codec, int* delay)
{
    if (m_nState == 0) {
        TakeNextCommand();
    }
    BYTE payload[dunmere::kMaxPayload];
    const int n = BuildPayload(payload);
    if (n == 0) {
        m_nLastWasAlarmPoll = 0;
        return IdlePoll(delay);
    }
    if (m_nState == CMD_MOVE_PAN) {
        CKxLogger::Log(0, KX_INFO, this, kWrite, "SET DUNMERE MOVE PAN %d %d", m_nPanDirection, m_nPanSpeed);
    }
    // State 0 with a payload can only be an alarm poll; Advance needs this to know what the reply
    // answers.
    m_nLastWasAlarmPoll = m_nState == 0;
    const int written = WriteRequest(codec, payload, n, kMasterFlag, delay);
    if (written && m_nState == CMD_SET_PTZ && m_nPositionStep == 0) {
        // The position is out; a lost answer is followed by a read of the position.
        m_nPositionStep = 1;
    }
    return written;
}

// Reads p up to byte 7 without a length check and prints the m_nRead values, so it belongs after
// ReadPosition has accepted the reply and those are set.
void CKxDevicePTZDunmere::LogPosition(const char* text, const BYTE* p)
{
    CKxLogger::Log(0, KX_INFO, this, kRead, "%s %d(%d,%d),%d(%d,%d),%d(%d,%d)", text, m_nReadPan, p[2], p[3], m_nReadTilt,
                   p[4], p[5], m_nReadZoom, p[6], p[7]);
}

// Returns 1 only for a reply that Advance accepted. Silence, another address or a refused reply
// each count as a miss when countMisses is set.
int CKxDevicePTZDunmere::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    BYTE* reply = nullptr;
    int length = 0;
    if (codec && codec->Read(&reply, &length, timeout, kMasterFlag) && reply) {
        if (length < 2 || reply[0] != GetAddressByte()) {
            // Another device's answer on the shared bus: never ours to act on.
            CKxLogger::Log(8, KX_WARNING, this, kRead, "reply for address %d ignored (own %d)",
                           length > 0 ? reply[0] : -1, GetAddressByte());
        } else if (Advance(reply, length)) {
            m_nNoReply = 0;
            m_nSilentReported = 0;
            return 1;
        }
    }
    if (!countMisses) return 0;
    // kMissLimit misses in a row are tolerated; the next one gives up the command and starts the
    // count again.
    if (++m_nNoReply <= kMissLimit) return 0;
    m_nNoReply = 0;
    if (m_nState != 0) {
        const int code = m_nState;
        m_nState = 0;
        CKxLogger::Log(0, KX_WARNING, this, kRead, "no reply to command %d, given up", code);
        FinishNoResponse(code);
    }
    // OnEvtInit goes up once per silent stretch, with or without a command running; an accepted
    // reply arms it again.
    if (!m_nSilentReported) {
        m_nSilentReported = 1;
        OnEvtInit();
    }
    return 0;
}

// Returns 1 when the reply was accepted, which resets the miss count, and 0 when the step has to
// go out again. A break leads to the short-reply message at the end.
int CKxDevicePTZDunmere::Advance(const BYTE* p, int length)
{
    using namespace dunmere;
    switch (m_nState) {
    case 0: {
        if (!m_nLastWasAlarmPoll) return 1; // nothing was asked
        int value = 0, angle = 0;
        if (!ReadAlarm(p, length, value, angle)) break;
        // Value 0 means no alarm: the poll is answered, but no event goes up.
        if (value != 0) {
            CKxLogger::Log(0, KX_INFO, this, kRead, "GET DUNMERE DOPLER ALARM %d,%d", value, angle);
            OnEvtDoplerAlarm(value, angle);
        }
        return 1;
    }
    case CMD_GET_PTZ: {
        Position pos{};
        if (!ReadPosition(p, length, pos)) break;
        m_nReadPan = pos.pan;
        m_nReadTilt = pos.tilt;
        m_nReadZoom = pos.zoom;
        LogPosition("DUNMERE GET PTZ", p);
        m_nPan = pos.pan;
        m_nTilt = pos.tilt;
        m_nZoom = pos.zoom;
        FinishCommand();
        OnEvtGetPTZ(m_nPan, m_nTilt, m_nZoom);
        return 1;
    }
    case CMD_SET_PTZ: {
        Position pos{};
        if (!ReadPosition(p, length, pos)) break;
        m_nReadPan = pos.pan;
        m_nReadTilt = pos.tilt;
        m_nReadZoom = pos.zoom;
        // A target of 359 read back as 0 differs by -359, which IsPositionNear treats like 1. When
        // too far off, step 0 sends the target again; after kPositionRetries resends the command
        // finishes anyway, and the event reports the position read, not the one asked for.
        if (!IsPositionNear(pos.pan - m_nPan, pos.tilt - m_nTilt, pos.zoom - m_nZoom, kPositionTolerance) &&
            m_nRetry < kPositionRetries) {
            ++m_nRetry;
            m_nPositionStep = 0;
            return 1;
        }
        LogPosition("DUNMERE SET PTZ", p);
        m_nPan = pos.pan;
        m_nTilt = pos.tilt;
        m_nZoom = pos.zoom;
        FinishCommand();
        OnEvtSetPTZ(m_nPan, m_nTilt, m_nZoom);
        return 1;
    }
    case CMD_SET_IRIS: {
        int iris = 0;
        if (!ReadIris(p, length, iris)) break;
        m_nIris = iris;
        CKxLogger::Log(0, KX_INFO, this, kRead, "GET DUNMERE SET IRIS %d", iris);
        FinishCommand();
        OnEvtSetIris(iris);
        return 1;
    }
    // No field of a move reply is read: its arrival is the confirmation, and the event repeats the
    // requested direction and speed.
    case CMD_MOVE_PAN:
        CKxLogger::Log(0, KX_INFO, this, kRead, "GET DUNMERE MOVE PAN %d %d(%d)", m_nPanDirection, m_nPanSpeed,
                       EncodeSpeed(m_nPanSpeed));
        FinishCommand();
        OnEvtMovePan(m_nPanDirection, m_nPanSpeed);
        return 1;
    case CMD_MOVE_TILT:
        CKxLogger::Log(0, KX_INFO, this, kRead, "GET DUNMERE MOVE TILT %d %d", m_nTiltDirection, m_nTiltSpeed);
        FinishCommand();
        OnEvtMoveTilt(m_nTiltDirection, m_nTiltSpeed);
        return 1;
    case CMD_MOVE_ZOOM:
        CKxLogger::Log(0, KX_INFO, this, kRead, "GET DUNMERE MOVE ZOOM %d %d", m_nZoomDirection, m_nZoomSpeed);
        FinishCommand();
        OnEvtMoveZoom(m_nZoomDirection, m_nZoomSpeed);
        return 1;
    case CMD_SET_DOPLER:
    case CMD_GET_DOPLER: {
        Doppler d{};
        if (!ReadDoppler(p, length, d)) break;
        m_nDoplerOn = d.on;
        m_nDoplerParameter1 = d.parameter1;
        m_nDoplerParameter2 = d.parameter2;
        // Taken before FinishCommand, which clears m_nState.
        const bool set = m_nState == CMD_SET_DOPLER;
        CKxLogger::Log(0, KX_INFO, this, kRead, "%s %d,%d,%d", set ? "GET DUNMERE SET DOPLER" : "GET DUNMERE GET DOPLER",
                       d.on, d.parameter1, d.parameter2);
        FinishCommand();
        if (set) OnEvtSetDopler(d.on, d.parameter1, d.parameter2);
        else OnEvtGetDopler(d.on, d.parameter1, d.parameter2);
        return 1;
    }
    case CMD_SET_DOPLER_MASK: {
        const int count = m_doplerMask.count;
        if (m_nSectorIndex < 0) {
            BYTE tag = 0, cnt = 0;
            if (!ReadSectorsHeader(p, length, tag, cnt) || tag != m_doplerMask.tag || cnt != m_doplerMask.count) {
                return 0; // not the echo of our header: the step goes out again
            }
        } else if (m_nSectorIndex < count) {
            BYTE index = 0;
            // An echo with another index does not confirm this sector; refusing it keeps
            // m_nSectorIndex in place.
            if (!ReadSectorEcho(p, length, index) || index != m_nSectorIndex) return 0;
            const auto& s = m_doplerMask.sector[m_nSectorIndex];
            // The sent angles stand in when the echo holds only the index; a reply of 7 bytes or
            // more supplies its own, for the log alone.
            int first = s.first, second = s.second;
            if (length >= kSectorReplyLength) ReadSector(p, length, index, first, second);
            CKxLogger::Log(0, KX_INFO, this, kRead, "CMD_SET_DOPLER_MASK %d %d %d %d", count, m_nSectorIndex, first,
                           second);
        }
        // The end payload's answer carries nothing to compare.
        ++m_nSectorIndex;
        // Strictly above, because an index equal to count is the end payload: with 2 sectors the
        // command finishes when the index goes from 2 to 3.
        if (m_nSectorIndex > count) {
            CKxLogger::Log(0, KX_INFO, this, kRead, "CMD_SET_DOPLER_MASK %s", "DONE");
            FinishCommand();
            OnEvtSetDoplerMask(m_doplerMask);
        }
        return 1;
    }
    case CMD_GET_DOPLER_MASK: {
        if (m_nSectorIndex < 0) {
            BYTE tag = 0, cnt = 0;
            if (!ReadSectorsHeader(p, length, tag, cnt)) return 0;
            if (cnt > kMaxSectors) {
                // The record holds 8 sectors: a larger count is the camera's error, not ours to store.
                CKxLogger::Log(0, KX_ERROR, this, kRead, "sector count %d above %d refused", cnt, kMaxSectors);
                FinishCommand();
                OnEvtCommandError(CMD_GET_DOPLER_MASK, "%s", "INVALID SECTOR COUNT");
                return 1;
            }
            // Tag, count and sectors land, reply by reply, in the same record that
            // CMD_SET_DOPLER_MASK sends from; a read is complete only when its event goes up.
            m_doplerMask.tag = tag;
            m_doplerMask.count = cnt;
        } else {
            BYTE index = 0;
            int first = 0, second = 0;
            if (!ReadSector(p, length, index, first, second) || index != m_nSectorIndex ||
                m_nSectorIndex >= kMaxSectors) {
                return 0;
            }
            m_doplerMask.sector[m_nSectorIndex].first = static_cast<int16_t>(first);
            m_doplerMask.sector[m_nSectorIndex].second = static_cast<int16_t>(second);
            CKxLogger::Log(0, KX_INFO, this, kRead, "CMD_GET_DOPLER_MASK %d %d %d %d", m_doplerMask.count,
                           m_nSectorIndex, first, second);
        }
        ++m_nSectorIndex;
        // No end payload here: with a count of 2 it finishes after index 1, and with 0 right after
        // the header, without asking for a sector.
        if (m_nSectorIndex >= m_doplerMask.count) {
            CKxLogger::Log(0, KX_INFO, this, kRead, "%s", "CMD_GET_DOPLER_MASK DONE");
            FinishCommand();
            OnEvtGetDoplerMask(m_doplerMask);
        }
        return 1;
    }
    default: return 1;
    }
    // A reply too short for its fields.
    CKxLogger::Log(0, KX_ERROR, this, kRead, "short reply (%d bytes) to command %d ignored", length, m_nState);
    return 0;
}
