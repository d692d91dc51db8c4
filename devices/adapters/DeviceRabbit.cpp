/*
 * Collects what the facets queue into flags and latest values, and turns those into board frames
 * one at a time. BuildRequest drains the queues and builds the most urgent pending frame;
 * ParseReply decodes a reply, reports it to the facets and may raise a read flag that a later
 * BuildRequest serves. Both work under m_mutex, because they share the flags and the input and
 * output words. Values wider than 7 bits are split over several bytes, since bit 7 marks the start
 * byte.
 */
#include "devices/adapters/DeviceRabbit.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace {

constexpr BYTE kStart = 0x80;

// The 9-bit value of a fraction of scale, truncated; tiny products err upward so that
// 0.29 x 100 is 29, not 28.999.
int Scaled(double value, double scale)
{
    // Floor, unlike a cast, also rounds negative products down, which the pan wrap relies on.
    return static_cast<int>(std::floor(value * scale + 1e-9));
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

CDeviceRabbit::CDeviceRabbit() : CDeviceMD(DEVICE_KIND_OTHER)
{
    CreateInputs(kInputs);
    CreateOutputs(kOutputs);
    for (CDeviceVM& s : m_switches)
        s.Init(2, 1);
    for (int i = 0; i < kInputs; ++i)
        m_nInputWord |= CDeviceDI::GetBit(i) ? 1 << i : 0;
    // Starts from the relay states the facet holds, because ReportOutputs passes on only the bits
    // that differ from this word.
    for (int i = 0; i < kOutputs; ++i)
        m_nOutputWord |= CDeviceDO::GetOutput(i) ? 1 << i : 0;
    // The queued initial reads become requests on the first build.
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceRabbit::CDeviceRabbit", "%s", "");
}

CDeviceRabbit::~CDeviceRabbit()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceRabbit::~CDeviceRabbit", "%s", "");
}

void CDeviceRabbit::DrainFacets()
{
    DDIEVENT in;
    // However many records wait, one read is enough: its reply carries all 16 inputs.
    while (GetInputQueue().Pop(in))
        m_bReadInputs = 1;
    DDOEVENT out;
    while (GetOutputQueue().Pop(out)) {
        if (out.code == DDOC_READ_ALL) {
            m_bReadOutputs = 1;
        } else if (out.code == DDOC_SET_SWITCH) {
            if (out.pin < 0 || out.pin >= kOutputs) {
                CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), "CDeviceRabbit::BuildRequest",
                               "DDOC_SET_SWITCH: pin index is %d", out.pin);
                continue;
            }
            // Writes gather in the word, so several relays changed in one drain leave in a single
            // frame, and the last write to a pin wins.
            if (out.value)
                m_nOutputWord |= 1 << out.pin;
            else
                m_nOutputWord &= ~(1 << out.pin);
            m_bSetOutputs = 1;
        }
    }
    PTZEVENT p;
    while (CDevicePTZ::GetCommandQueue().Pop(p)) {
        switch (p.code) {
        case PTZC_SET_PTZ:
            // Only the newest target is kept; an older one not yet sent is overwritten.
            m_dPan = p.Pan();
            m_dTilt = p.Tilt();
            m_dZoom = p.Zoom();
            m_bSetPosition = 1;
            break;
        case PTZC_GET_PTZ: m_bReadPosition = 1; break;
        case PTZC_PAN:
        case PTZC_TILT:
        case PTZC_ZOOM: {
            // The index is the distance from PTZC_PAN, so the pan, tilt and zoom codes must stay
            // consecutive and in this order. A newer move replaces an unsent one on the same axis.
            MOVE& m = m_moves[p.code - PTZC_PAN];
            m.pending = 1;
            m.direction = p.Direction();
            m.speed = p.Speed();
            break;
        }
        default:
            ReportReady(); // nothing the board is asked for: the camera must not wait
            break;
        }
    }
    for (int s = 0; s < kSwitches; ++s) {
        CDeviceVM::DVMEVENT v;
        while (m_switches[s].GetRouteQueue().Pop(v)) {
            if (v.code == CDeviceVM::DVMC_SET) {
                m_nSwitchInput[s] = v.input;
                m_bSetSwitches = 1;
            } else {
                m_bReadSwitches = 1;
            }
        }
    }
}

// Builds one frame and returns its length. The order of the tests is the priority, and a flag is
// cleared as its frame is built, so the next call moves on to the next request. With nothing
// pending, the two-byte code 0 goes out.
int CDeviceRabbit::BuildNext(BYTE* f)
{
    f[0] = kStart;
    if (m_bSetSwitches) {
        m_bSetSwitches = 0;
        f[1] = 0x48;
        f[2] = 1;
        // Both switches share one byte, the first in bit 0 and the second in bit 1: inputs 0 and 1
        // give 2.
        f[3] = static_cast<BYTE>((m_nSwitchInput[0] > 0 ? 1 : 0) | (m_nSwitchInput[1] > 0 ? 2 : 0));
        return 4;
    }
    if (m_bReadSwitches) {
        m_bReadSwitches = 0;
        f[1] = 0x07;
        return 2;
    }
    if (m_bSetPosition) {
        m_bSetPosition = 0;
        // Pan wraps into the 9 bits (0 and 360 degrees are one place); tilt and zoom clamp.
        int pan = Scaled(360.0 - m_dPan, 512.0 / 360.0) % 512;
        // The remainder keeps the sign: pan 370 scales to -15 and becomes 497 here.
        if (pan < 0)
            pan += 512;
        const int tilt = Clamp(Scaled(90.0 - m_dTilt, 512.0 / 360.0), 0, 511);
        const int zoom = Clamp(Scaled(m_dZoom, 511.0), 0, 511); // the facet's fraction
        f[1] = 0x4A;
        f[2] = 4;
        f[3] = static_cast<BYTE>(pan & 0x7F);
        f[4] = static_cast<BYTE>(tilt & 0x7F);
        f[5] = static_cast<BYTE>(zoom & 0x7F);
        // The top two bits of each 9-bit value share this byte: pan in bits 4-5, tilt in 2-3, zoom
        // in 0-1. Pan 90 gives 384, so its low byte is 0 and it adds 0x30; tilt 0 gives 128, low
        // byte 0, and adds 4.
        f[6] = static_cast<BYTE>(((pan >> 7) << 4) | ((tilt >> 7) << 2) | (zoom >> 7));
        return 7;
    }
    if (m_bReadPosition) {
        m_bReadPosition = 0;
        f[1] = 0x09;
        return 2;
    }
    if (m_bReadOutputs) {
        m_bReadOutputs = 0;
        f[1] = 0x05;
        return 2;
    }
    if (m_bSetOutputs) {
        m_bSetOutputs = 0;
        f[1] = 0x46;
        f[2] = 2;
        // The 12 relays go as 7 low and 5 high bits: relays 0 and 8 on is 0x101, sent as 1 and 2.
        f[3] = static_cast<BYTE>(m_nOutputWord & 0x7F);
        f[4] = static_cast<BYTE>((m_nOutputWord >> 7) & 0x1F);
        return 5;
    }
    // The move direction codes are the facet's: right, down and far add 64.
    static const BYTE kMoveCode[3] = {0x4C, 0x4D, 0x4E};
    static const int kPlus[3] = {PTZ_PAN_RIGHT, PTZ_TILT_DOWN, PTZ_ZOOM_FAR};
    // One axis per frame, pan before tilt before zoom; the others stay pending for later calls.
    for (int i = 0; i < 3; ++i) {
        MOVE& m = m_moves[i];
        if (!m.pending)
            continue;
        m.pending = 0;
        // A stop carries its speed too; only the direction bit tells it apart.
        const int speed = Clamp(Scaled(m.speed, 63.0), 0, 63);
        f[1] = kMoveCode[i];
        f[2] = 1;
        // Half speed is 31, or 95 with the direction bit. The speed limit of 63 keeps the sum
        // within 127, so bit 7 stays clear.
        f[3] = static_cast<BYTE>(speed + (m.direction == kPlus[i] ? 64 : 0));
        return 4;
    }
    if (m_bReadInputs) {
        m_bReadInputs = 0;
        f[1] = 0x04;
        return 2;
    }
    f[1] = 0x00;
    return 2;
}

int CDeviceRabbit::BuildRequest(BYTE* frame, int* length, int* kind)
{
    std::lock_guard<std::mutex> g(m_mutex);
    DrainFacets();
    BYTE f[kMaxFrame] = {};
    const int n = BuildNext(f);
    // Each output pointer may be null, but the request is used up all the same.
    if (frame)
        for (int i = 0; i < n; ++i)
            frame[i] = f[i];
    if (length)
        *length = n;
    if (kind)
        *kind = 1;
    return 1;
}

void CDeviceRabbit::ReportInputs(int word)
{
    // Before the first reply the mask covers all 16 inputs, so even unchanged ones are reported.
    // After that only differences are: 0x0005 followed by 0x0004 reports input 0 alone.
    const int changed = m_nInputsKnown ? (word ^ m_nInputWord) : 0xFFFF;
    m_nInputWord = word;
    m_nInputsKnown = 1;
    for (int i = 0; i < kInputs; ++i)
        if (changed & (1 << i))
            SetBit(i, (word >> i) & 1);
}

void CDeviceRabbit::ReportOutputs(int word)
{
    // Against the word last exchanged, which a set request has already changed.
    const int changed = word ^ m_nOutputWord;
    m_nOutputWord = word;
    for (int i = 0; i < kOutputs; ++i)
        if (changed & (1 << i))
            UpdateOutput(i, word & (1 << i));
}

int CDeviceRabbit::ParseReply(const BYTE* frame, int length, int valid)
{
    if (!valid || !frame || length < 2 || frame[0] != kStart)
        return 0;
    for (int i = 1; i < length; ++i)
        if (frame[i] & 0x80)
            return 0; // a start byte inside: not one frame
    // The facets are called with this non-recursive mutex held, so code reached from those reports
    // must not call BuildRequest or ParseReply.
    std::lock_guard<std::mutex> g(m_mutex);
    const BYTE code = frame[1];
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
        // Bits 0 and 1 are tested separately, so code 3 does both. After a reply 9 has marked a
        // position as outstanding, the next bit 0 asks for the position again instead of reporting
        // ready.
        if (code & 1) {
            if (m_nPositionPending) {
                m_nPositionPending = 0;
                m_bReadPosition = 1;
            } else {
                ReportReady();
            }
        }
        if (code & 2)
            m_bReadInputs = 1;
        return 1;
    case 9:
        m_nPositionPending = 1;
        return 1;
    case 0x44:
        if (length < 6)
            return 0;
        // Joins 7, 7 and 2 bits: bytes 1, 2 and 1 give 0x4101. The mask drops what lies above
        // input 15.
        ReportInputs((frame[3] | (frame[4] << 7) | (frame[5] << 14)) & 0xFFFF);
        return 1;
    case 0x45:
        if (length < 5)
            return 0;
        ReportOutputs((frame[3] | (frame[4] << 7)) & 0xFFF);
        return 1;
    case 0x47:
        if (length < 4)
            return 0;
        m_switches[0].ReportRoute(frame[3] & 1, 0);
        m_switches[1].ReportRoute((frame[3] >> 1) & 1, 0);
        return 1;
    case 0x49: {
        if (length < 7)
            return 0;
        // The high bits already stand at bit 4, so times 8 lifts them to bit 7: 0x30 gives 384,
        // which is reported as 360 - 270 = 90 degrees. Tilt and zoom need 32 and 128 for the same
        // reason.
        const int pan = frame[3] + (frame[6] & 0x30) * 8;
        const int tilt = frame[4] + (frame[6] & 0x0C) * 32;
        const int zoom = frame[5] + (frame[6] & 0x03) * 128;
        m_nPositionPending = 0;
        // Zoom back to the facet's fraction.
        ReportPosition(360.0 - pan * 0.703125, 90.0 - tilt * 0.703125, zoom / 511.0);
        return 1;
    }
    // Accepted as replies of the board, but they change nothing here.
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return 1;
    default:
        return 0;
    }
}
