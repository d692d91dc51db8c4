/*
 * Runs Selvik commands as a step machine shared by two calls. WriteProc takes up a posted command,
 * builds the frame for the current m_nState and m_nStep and sends it; ReadProc judges the answer
 * and ends the command or moves the step. Frames that need no answer move the step in WriteProc
 * itself. Step 2 is the position query that confirms a set, an assignment or a maintenance run,
 * and repeated misses there lead back to the step that sent the original frame.
 */
#include "drivers/ptz/selvik/KxDevicePTZSelvik.h"

#include "core/base/KxLogger.h"
#include "drivers/ptz/selvik/KxProtocolSelvik.h"

#include <cstring>

KX_BUILD_STAMP();

int CKxDevicePTZSelvik::CmdDiscoverAssign()
{
    return PostCommand(CMD_SELVIK_DISCOVER_ASSIGN);
}

int CKxDevicePTZSelvik::CmdMaintenance()
{
    return PostCommand(CMD_SELVIK_MAINTENANCE);
}

int CKxDevicePTZSelvik::CmdDiscover()
{
    return PostCommand(CMD_SELVIK_DISCOVER);
}

int CKxDevicePTZSelvik::CmdAssign(const BYTE* identity, BYTE address)
{
    // The command is posted before anything is stored, so a refused call leaves the identity and
    // address of a running assignment alone.
    if (identity == nullptr || address == 0 || address == 0xFF || !PostCommand(CMD_SELVIK_ASSIGN)) {
        return 0;
    }
    std::memcpy(m_identity, identity, selvik::kIdentityLength);
    m_assignAddress = address;
    return 1;
}

// Each pair of rounds matches a fallback limit in ReadProc. If a set position gets no answer at
// all, misses 31 and 62 send the position again and miss 63 ends the command.
int CKxDevicePTZSelvik::MissCap(int state)
{
    switch (state) {
    case CMD_SET_PTZ: return 2 * 31;                 // two rounds of the position fallback
    case CMD_SELVIK_DISCOVER_ASSIGN: return 2 * 21;  // two rounds of assigning again
    case CMD_SELVIK_MAINTENANCE: return 2 * 301;
    default: return KX_PTZ_MISS_LIMIT;               // queries, discovery, assignment
    }
}

// Returns 1 after sending a frame that needs an answer, and 0 after one that needs none or a write
// that failed.
int CKxDevicePTZSelvik::WriteProc(CKxProtocol* codec, int* delay)
{
    auto* sv = dynamic_cast<CKxProtocolSelvik*>(codec);
    const BYTE a = GetAddressByte();
    if (sv) {
        sv->SetAddress(a);
        // Cleared on every pass; only the discovery step of discover-and-assign sets it again
        // below.
        sv->SetAcceptAny(0);
    }
    if (m_nState == 0) {
        const int code = StartCommand();
        if (code == 0) {
            return IdlePoll(delay);
        }
        // m_nFailCount counts misses since the last fallback, m_nTotalMisses those of the whole
        // command, so a fallback cannot keep a command alive forever.
        m_nFailCount = 0;
        m_nTotalMisses = 0;
        switch (code) {
        case CMD_GET_PTZ: m_nState = code; break;
        case CMD_SET_PTZ:
            // The unit turns from 90 up to 90 down: an up tilt above 180 is its negative angle.
            m_nPan = ptz::WrapAngle360(m_nPan);
            m_nTilt = ptz::ClampInt(ptz::SignedAngle(m_nTilt), -90, 90);
            m_nZoom = ptz::ClampInt(m_nZoom, 0, 100);
            StartSetPTZ(3);
            break;
        case CMD_SET_IRIS:
        case CMD_MOVE_PAN:
        case CMD_MOVE_TILT:
        case CMD_MOVE_ZOOM:
        case CMD_SELVIK_DISCOVER: m_nState = code; break;
        case CMD_SELVIK_DISCOVER_ASSIGN:
            m_nState = code;
            m_nStep = 0;
            break;
        case CMD_SELVIK_MAINTENANCE:
            // Runs only once more positions were sent than the threshold. The count starts at 513
            // against 512, so the first request on a new object does run; a request below the
            // threshold is reported as done without sending a frame.
            if (m_nPositionCount > m_nMaintenanceThreshold) {
                m_nState = code;
                m_nStep = 6;
                m_nPositionCount = 0;
                break;
            }
            Done();
            OnEvtMaintenanceDone();
            return IdlePoll(delay);
        case CMD_SELVIK_ASSIGN:
            m_nState = code;
            m_nStep = 5;
            break;
        case CMD_SET_FOCUS: return UnsupportedFocus("CKxDevicePTZSelvik::WriteProc", delay);
        default: return Unsupported(delay);
        }
    }

    selvik::Frame f;
    bool answer = false;
    // Defaults to the current step, so commands without steps of their own leave it unchanged.
    int nextStep = m_nStep;
    BYTE target = a;
    switch (m_nState) {
    case CMD_GET_PTZ:
        f = selvik::BuildQuery(a);
        answer = true;
        break;
    case CMD_SET_PTZ:
        // Steps run 3 (position), 4 (follow-up), 2 (query); the query repeats until ReadProc ends
        // the command or returns it to 3.
        if (m_nStep == 3) {
            f = selvik::BuildPosition(a, m_nPan, m_nTilt, m_nZoom);
            nextStep = 4;
        } else if (m_nStep == 4) {
            f = selvik::BuildFollowUp(a);
            nextStep = 2;
        } else {
            f = selvik::BuildQuery(a);
            answer = true;
        }
        break;
    case CMD_SET_IRIS: f = selvik::BuildText(a, selvik::IrisText(m_nIris)); break;
    case CMD_MOVE_PAN: f = selvik::BuildPanMove(a, m_nPanDirection, m_nPanSpeed); break;
    case CMD_MOVE_TILT: f = selvik::BuildTiltMove(a, m_nTiltDirection, m_nTiltSpeed); break;
    case CMD_MOVE_ZOOM: f = selvik::BuildText(a, selvik::ZoomText(m_nZoomDirection, m_nZoomSpeed)); break;
    case CMD_SELVIK_DISCOVER_ASSIGN:
        // Steps run 0 (discover), 5 (assign), 1 (text to the new address), 2 (query). ReadProc
        // makes the move from 0 to 5, since the assign frame needs the identity from the answer.
        if (m_nStep == 0) {
            f = selvik::BuildDiscovery();
            answer = true;
            if (sv) {
                sv->SetAcceptAny(1);
            }
        } else if (m_nStep == 5) {
            m_assignAddress = a;
            f = selvik::BuildAssign(m_identity, m_assignAddress);
            nextStep = 1;
        } else if (m_nStep == 1) {
            f = selvik::BuildText(a, selvik::AddressGivenText());
            nextStep = 2;
        } else {
            target = m_assignAddress;
            f = selvik::BuildQuery(target);
            answer = true;
        }
        break;
    case CMD_SELVIK_MAINTENANCE:
        if (m_nStep == 6) {
            f = selvik::BuildMaintenance();
            nextStep = 2;
        } else {
            f = selvik::BuildQuery(a);
            answer = true;
        }
        break;
    case CMD_SELVIK_DISCOVER:
        f = selvik::BuildDiscovery();
        answer = true;
        break;
    case CMD_SELVIK_ASSIGN:
        if (m_nStep == 5) {
            f = selvik::BuildAssign(m_identity, m_assignAddress);
            nextStep = 2;
        } else {
            // The query goes to the new address while the driver still holds the old one; ReadProc
            // takes the new one over only after an answer.
            target = m_assignAddress;
            f = selvik::BuildQuery(target);
            answer = true;
        }
        break;
    default: return IdlePoll(delay);
    }
    // The codec must listen for the unit being asked, which during an assignment is not the
    // driver's own address.
    if (sv) {
        sv->SetAddress(target);
    }
    // A frame that did not go out is built again at the next poll; nothing is reported
    // as done that was never sent.
    if (!WriteRequest(codec, f.data(), static_cast<int>(f.size()), 0, delay, kWriteTimeoutMs, kReplyTimeoutMs)) {
        return 0;
    }
    // The step stays as it is until ReadProc has seen the answer or a miss.
    if (answer) {
        return 1;
    }
    // Has to come before the step moves on, as it tests the step just sent.
    if (m_nState == CMD_SET_PTZ && m_nStep == 4) {
        ++m_nPositionCount; // every follow-up sent counts toward the next maintenance
    }
    m_nStep = nextStep;
    *delay = 0;
    // These commands reach step 2 straight after a frame the unit has to act on, so the first
    // query waits kSettleMs.
    if ((m_nState == CMD_SET_PTZ || m_nState == CMD_SELVIK_DISCOVER_ASSIGN || m_nState == CMD_SELVIK_MAINTENANCE) &&
        m_nStep == 2) {
        *delay = kSettleMs;
    }
    DoneReport(); // iris and moves complete once written
    return 0;
}

// Returns 1 for a usable answer, even one that does not finish the command, and 0 otherwise.
int CKxDevicePTZSelvik::ReadProc(CKxProtocol* codec, int timeout, int countMisses)
{
    if (m_nState == 0) {
        return 0;
    }
    BYTE* frame = nullptr;
    int n = 0;
    const bool got = codec && codec->Read(&frame, &n, timeout, 0);
    selvik::Position p;
    BYTE identity[selvik::kIdentityLength] = {};
    const bool discovery = m_nState == CMD_SELVIK_DISCOVER || (m_nState == CMD_SELVIK_DISCOVER_ASSIGN && m_nStep == 0);
    // Answers are read at fixed offsets: one too short for them is no answer.
    const bool ok = got && (discovery ? selvik::ParseIdentity(frame, n, identity) : selvik::ParsePosition(frame, n, p));
    if (got && !ok) {
        CKxLogger::Log(8, KX_WARNING, this, "CKxDevicePTZSelvik::ReadProc", "answer with n = %d refused", n);
    }
    if (!ok) {
        // Without miss counting an empty read changes nothing, and the command stays at its step.
        if (!countMisses) {
            return 0;
        }
        if (++m_nTotalMisses > MissCap(m_nState)) {
            // A discovery that ends without an answer must not leave the codec accepting every
            // address.
            if (auto* sv = dynamic_cast<CKxProtocolSelvik*>(codec)) {
                sv->SetAcceptAny(0);
            }
            EndNoResponse();
            return 0;
        }
        switch (m_nState) {
        case CMD_SELVIK_DISCOVER_ASSIGN:
            // Misses at step 0 leave the step alone, so discovery is simply sent again. At step 2
            // the 21st miss returns to the assign frame, with the identity already found.
            if (m_nStep == 2 && ++m_nFailCount > 20) {
                m_nStep = 5;
                m_nFailCount = 0;
            }
            break;
        case CMD_SELVIK_MAINTENANCE:
            if (m_nStep == 2 && ++m_nFailCount > 300) {
                m_nStep = 6;
                m_nFailCount = 0;
            }
            break;
        case CMD_SET_PTZ:
            if (++m_nFailCount > 30) {
                m_nStep = 3;
                m_nFailCount = 0;
            }
            break;
        // Every miss sends the assignment again, not just the query, until MissCap ends the
        // command.
        case CMD_SELVIK_ASSIGN: m_nStep = 5; break;
        default: break;
        }
        return 0;
    }
    switch (m_nState) {
    case CMD_GET_PTZ: DoneGetPTZ(p.pan, p.tilt, p.zoom); break;
    case CMD_SET_PTZ:
        // A true result sends the whole position again from step 3 with a fresh fail count; the
        // total of misses carries on.
        if (m_nStep == 2 && CheckPosition(p.pan, p.tilt, p.zoom, 5, 2)) {
            m_nStep = 3;
            m_nFailCount = 0;
        }
        break;
    case CMD_SELVIK_DISCOVER_ASSIGN:
        if (m_nStep == 0) {
            if (auto* sv = dynamic_cast<CKxProtocolSelvik*>(codec)) {
                sv->SetAcceptAny(0);
            }
            // Kept for the assign frame of step 5 and for the event at the end, whose own answer
            // carries a position and no identity.
            std::memcpy(m_identity, identity, selvik::kIdentityLength);
            m_nStep = 5;
        } else if (m_nStep == 2) {
            Done();
            OnEvtDiscoverAssign(GetAddressByte(), m_identity);
        }
        break;
    case CMD_SELVIK_MAINTENANCE:
        if (m_nStep == 2) {
            Done();
            OnEvtMaintenanceDone();
        }
        break;
    case CMD_SELVIK_DISCOVER:
        Done();
        OnEvtDiscovered(identity);
        break;
    case CMD_SELVIK_ASSIGN:
        if (m_nStep == 2) {
            Done();
            // Only now has the unit answered at the new address. The address is set before the
            // event, so a handler already sees the new one.
            SetAddress(m_assignAddress);
            // The identity assigned, not bytes of the position answer.
            OnEvtAssigned(m_assignAddress, m_identity);
        }
        break;
    default: break;
    }
    return 1;
}
