// CKxDeviceKXS, the hidden-zone and calibration-table transfers: packet walks with a
// sequence byte, a header, the items, and a closing packet when writing.
#include "drivers/kxs/KxDeviceKXS.h"

#include "core/base/KxLogger.h"
#include "drivers/kxs/KxDeviceKXSLocal.h"

#include <cstring>
#include <utility>

// Carries hidden-zone data and calibration tables to or from the sensor, one header or item per
// request. The Build methods turn the current state and indexes into a packet without changing
// them; the Handle methods check a reply's sequence and type, then raise the sequence and pick the
// next state. Hidden zones go as a header, rays with their lines, and polygons with their points;
// a calibration table as a header and its items. Totals fixed at the header reply serve the
// percentages and, when reading, bound the walk. OnPerformCmd precedes the final event, so its
// receiver finds the request already over.
KX_BUILD_STAMP();

using namespace KxsDeviceLocal;

// ---------------------------------------------------------------- request side

void CKxDeviceKXS::BuildHzRequest(std::vector<BYTE>& p)
{
    // Whatever is active, if not the get, is built as a set, so this must be called for these two
    // commands only. Until a reply is accepted, another call builds the same packet with the same
    // sequence.
    const bool get = m_nActive == CMD_GET_HZ_DATA;
    const char* verb = get ? "KXS::CMD_GET_HZ_DATA" : "KXS::CMD_SET_HZ_DATA";
    p.push_back(static_cast<BYTE>(get ? KXS::CMD_GET_HZ_DATA : KXS::CMD_SET_HZ_DATA));
    std::vector<BYTE> body;
    int type = 0;
    switch (m_nHzState) {
    case HZ_HEADER:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_HEADER", verb);
        if (get) {
            type = KXS::HZ_GET_HEADER;
        } else {
            type = KXS::HZ_SET_HEADER;
            // Bit i stands for zone i: flags on zones 0 and 2 give a mask of 5.
            uint32_t mask = 0;
            for (int i = 0; i < KXS_ZONES; ++i)
                if (m_hz.nZoneFlags[i])
                    mask |= 1u << i;
            KxsPut16(body, m_hz.GetCount());
            KxsPut16(body, KXS_RAYS);
            KxsPut32(body, static_cast<int32_t>(mask));
        }
        break;
    case HZ_RAY:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_RAY (index %d)", verb, m_nHzRay);
        type = get ? KXS::HZ_GET_RAY : KXS::HZ_SET_RAY;
        KxsPut16(body, m_nHzRay);
        if (!get)
            KxsPut16(body, std::as_const(m_hz.rays)[m_nHzRay].GetCount());
        break;
    case HZ_RAY_LINE:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_RAY_LINE (row %d, line %d)", verb, m_nHzRay, m_nHzLine);
        type = get ? KXS::HZ_GET_RAY_LINE : KXS::HZ_SET_RAY_LINE;
        KxsPut16(body, m_nHzRay);
        KxsPut16(body, m_nHzLine);
        if (!get) {
            const KXS_HZ_LINE& l = std::as_const(m_hz.rays)[m_nHzRay].GetAt(m_nHzLine);
            // Starting at 0 gives the packet defined values even if a conversion leaves its result
            // untouched.
            uint16_t s = 0, e = 0;
            KxsDistanceToWire(l.dStart, s);
            KxsDistanceToWire(l.dEnd, e);
            body.push_back(l.bZone);
            KxsPut16(body, s);
            KxsPut16(body, e);
        }
        break;
    case HZ_POLYGON:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_POLYGON (index %d)", verb, m_nHzPolygon);
        type = get ? KXS::HZ_GET_POLYGON : KXS::HZ_SET_POLYGON;
        KxsPut16(body, m_nHzPolygon);
        if (!get) {
            const KXS_HZ_POLYGON& poly = m_hz.GetAt(m_nHzPolygon);
            body.push_back(static_cast<BYTE>(poly.nZone));
            KxsPut16(body, poly.GetCount());
        }
        break;
    case HZ_POINT:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_POLYGON_POINT (polygon %d, point %d)", verb,
                       m_nHzPolygon, m_nHzPoint);
        type = get ? KXS::HZ_GET_POLYGON_POINT : KXS::HZ_SET_POLYGON_POINT;
        KxsPut16(body, m_nHzPolygon);
        KxsPut16(body, m_nHzPoint);
        if (!get) {
            const CKxDPoint& pt = m_hz.GetAt(m_nHzPolygon).GetAt(m_nHzPoint);
            // Coordinates are signed on the wire, unlike the line distances above, so a point may
            // have negative ones. HandleGetHz reads them back with S16 to match.
            int16_t x = 0, y = 0;
            KxsCoordToWire(pt.x, x);
            KxsCoordToWire(pt.y, y);
            KxsPut16(body, x);
            KxsPut16(body, y);
        }
        break;
    default:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_DONE", verb);
        // A read does not come here, as HzEnd finishes it without setting HZ_DONE. The closing
        // packet has an empty body.
        type = KXS::HZ_SET_DONE;
        break;
    }
    KxsWriteHzPacket(p, type, m_bHzSeq, body);
}

void CKxDeviceKXS::BuildCalRequest(std::vector<BYTE>& p)
{
    const bool get = m_nActive == CMD_GET_CALIBRATION_TABLE;
    p.push_back(static_cast<BYTE>(get ? KXS::CMD_GET_CALIBRATION_TABLE : KXS::CMD_SET_CALIBRATION_TABLE));
    // The table index stands before the packet, not in it; replies have the same layout, which is
    // why their handlers parse from d + 1.
    p.push_back(static_cast<BYTE>(m_cal.nIndex));
    std::vector<BYTE> body;
    int type = 0;
    if (get) {
        if (m_nCalState == CT_HEADER) {
            CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_GET_CALIBRATION_TABLE CT_STATE_HEADER");
            type = KXS::CT_GET_HEADER;
        } else {
            CKxLogger::Log(12, KX_INFO, this, kWrite, "KXS::CMD_GET_CALIBRATION_TABLE CT_STATE_ITEM (index %d)", m_nCalItem);
            type = KXS::CT_GET_ITEM;
            body.push_back(static_cast<BYTE>(m_nCalItem));
        }
    } else if (m_nCalState == CT_HEADER) {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_HEADER");
        type = KXS::CT_SET_HEADER;
        // The count, like the item index further down, gets a single byte, so this walk suits
        // tables of up to 255 items.
        body.push_back(static_cast<BYTE>(m_cal.GetCount()));
    } else if (m_nCalState == CT_ITEM) {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_ITEM (index %d)", m_nCalItem);
        type = KXS::CT_SET_ITEM;
        const KXS_CALIBRATION_ITEM& it = m_cal.GetAt(m_nCalItem);
        uint16_t v0 = 0, v1 = 0;
        KxsCalToWire(it.dValue0, v0);
        KxsCalToWire(it.dValue1, v1);
        body.push_back(static_cast<BYTE>(m_nCalItem));
        // dValue1 goes out ahead of dValue0. HandleGetCal reads them in that order too, so the two
        // places must change together.
        KxsPut16(body, v1);
        KxsPut16(body, v0);
    } else {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_DONE");
        type = KXS::CT_SET_DONE;
    }
    KxsWriteCalPacket(p, type, m_bCalSeq, body);
}

// ---------------------------------------------------------------- hidden zones

// The sensor gave up on a transfer: its error packet carries two codes.
void CKxDeviceKXS::EndWithError(int code, const char* what, const KxsPacket& pk)
{
    KxsReader r(pk.body, pk.bodyLength);
    // A code that the packet's body is too short to hold is reported as 0.
    int c1 = 0, c2 = 0;
    r.U8(c1);
    r.U8(c2);
    OnPerformCmd();
    OnEvtCommandError(code, "%s(%d,%d)", what, c1, c2);
}

// Counts rays and polygons together as equal steps. The callers pass the index of the current
// item, not the number finished: with 10 rays and 2 polygons the last polygon gives 11 * 100 / 12
// = 91. The walk therefore stops short of 100, and the final event is what tells of completion.
void CKxDeviceKXS::HzPercent(int done)
{
    const int pct = Pct(done, m_nHzRays + m_nHzPolygons);
    if (!Changed(pct, m_nHzPercent))
        return;
    if (m_nActive == CMD_GET_HZ_DATA)
        OnEvtGetHzDataProgress(pct);
    else
        OnEvtSetHzDataProgress(pct);
}

// The transfer's walk: rays, then polygons, then the end. Reading ends the request
// with the data; writing still sends its closing packet.
void CKxDeviceKXS::HzEnd(bool read)
{
    // In a write, HZ_DONE makes BuildHzRequest send the closing packet, and the request stays
    // active until that is acknowledged.
    if (!read) {
        m_nHzState = HZ_DONE;
        return;
    }
    OnPerformCmd();
    // The receiver gets the address of the member m_hz, not a copy of it.
    OnEvtGetHzData(&m_hz);
}

void CKxDeviceKXS::HzNextRay(bool read)
{
    // A read stops at the count the sensor announced, which the header check keeps within
    // KXS_RAYS; a write covers the full KXS_RAYS, rays without lines included.
    if (++m_nHzRay < (read ? m_nHzRays : KXS_RAYS)) {
        m_nHzState = HZ_RAY;
        m_nHzLine = 0;
    } else {
        HzPolygons(read);
    }
}

void CKxDeviceKXS::HzPolygons(bool read)
{
    // With no polygons the walk must go straight to its end, since HZ_POLYGON would ask for
    // polygon 0, which does not exist.
    if ((read ? m_nHzPolygons : m_hz.GetCount()) > 0) {
        m_nHzState = HZ_POLYGON;
        m_nHzPolygon = 0;
        m_nHzPoint = 0;
    } else {
        HzEnd(read);
    }
}

void CKxDeviceKXS::HzNextPolygon(bool read)
{
    // Reported before the index moves on, so the figure belongs to the polygon just completed.
    HzPercent(m_nHzRays + m_nHzPolygon);
    if (++m_nHzPolygon < (read ? m_nHzPolygons : m_hz.GetCount())) {
        m_nHzState = HZ_POLYGON;
        m_nHzPoint = 0;
    } else {
        HzEnd(read);
    }
}

// The four transfer handlers open alike because each reply is a numbered packet of the sensor's own framing.
void CKxDeviceKXS::HandleGetHz(const BYTE* d, int n)
{
    if (m_nActive != CMD_GET_HZ_DATA)
        return;
    const char* fn = kRead;
    KxsPacket pk;
    int at = 0;
    // One buffer may hold several packets, so the loop steps by pk.size until no further one can
    // be read. The active command is tested again each time because a packet can end the request.
    while (m_nActive == CMD_GET_HZ_DATA && KxsReadHzPacket(d + at, n - at, pk)) {
        at += pk.size;
        if (pk.seq != m_bHzSeq)
            continue; // a replay: the current packet goes out again
        KxsReader r(pk.body, pk.bodyLength);
        if (pk.type == KXS::PACKET_ERROR)
            return EndWithError(CMD_GET_HZ_DATA, "GET HZ DATA ERROR ", pk);
        // Becomes true once a reply has the type the state expects and its fields could be read.
        // Otherwise sequence and state stay as they are, and the same item is still the one
        // wanted.
        bool ok = false;
        switch (m_nHzState) {
        case HZ_HEADER: {
            int polys = 0, rays = 0;
            uint32_t mask = 0;
            int lo = 0, hi = 0;
            if (pk.type != KXS::HZIT_EVT_GET_HEADER || !r.U16(polys) || !r.U16(rays) || !r.U16(lo) || !r.U16(hi))
                break;
            // The zone mask arrives as two 16-bit halves, low one first: lo = 5 and hi = 0 flag
            // zones 0 and 2.
            mask = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
            ok = true;
            ++m_bHzSeq;
            // The ray count later bounds the index into m_hz.rays, so a larger one is refused
            // before any ray is asked for. The event carries the two counts in place of the
            // sensor's error codes.
            if (rays > KXS_RAYS) {
                CKxLogger::Log(0, KX_ERROR, this, fn, "hidden-zone header with %d rays refused", rays);
                OnPerformCmd();
                OnEvtCommandError(CMD_GET_HZ_DATA, "GET HZ DATA ERROR (%d,%d)", rays, polys);
                return;
            }
            m_nHzPolygons = polys;
            // When m_hz has nRaysValid at 0, the announced rays are passed over and the walk
            // starts with the polygons. They then do not count towards the percentage either.
            m_nHzRays = m_hz.nRaysValid ? rays : 0;
            for (int i = 0; i < KXS_ZONES; ++i)
                m_hz.nZoneFlags[i] = (mask >> i) & 1;
            m_nHzPercent = -1;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_HEADER (%d rays, %d polygons)",
                           rays, polys);
            if (m_nHzRays > 0) {
                m_nHzState = HZ_RAY;
                m_nHzRay = 0;
                m_nHzLine = 0;
            } else {
                HzPolygons(true);
            }
            break;
        }
        case HZ_RAY: {
            int lines = 0;
            if (pk.type != KXS::HZIT_EVT_GET_RAY || !r.U16(lines))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_RAY (%d, %d lines)", m_nHzRay,
                           lines);
            HzPercent(m_nHzRay);
            if (lines > 0) {
                m_nHzLines = lines;
                m_nHzLine = 0;
                m_nHzState = HZ_RAY_LINE;
            } else {
                HzNextRay(true);
            }
            break;
        }
        case HZ_RAY_LINE: {
            int zone = 0, s = 0, e = 0;
            if (pk.type != KXS::HZIT_EVT_GET_RAY_LINE || !r.U8(zone) || !r.U16(s) || !r.U16(e))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_RAY_LINE (%d, %d)", m_nHzRay,
                           m_nHzLine);
            KXS_HZ_LINE l;
            // The reply's zone and distances are filed under the ray and line last asked for; the
            // fields read here name neither, so the sequence check is what ties the reply to its
            // place.
            l.bZone = static_cast<BYTE>(zone);
            l.dStart = s / KXS::HZ_SCALE;
            l.dEnd = e / KXS::HZ_SCALE;
            m_hz.rays[m_nHzRay].Add(l);
            if (++m_nHzLine >= m_nHzLines)
                HzNextRay(true);
            break;
        }
        case HZ_POLYGON: {
            int zone = 0, pts = 0;
            if (pk.type != KXS::HZIT_EVT_GET_POLYGON || !r.U8(zone) || !r.U16(pts))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON (%d points, %d type)",
                           pts, zone);
            KXS_HZ_POLYGON poly;
            // A zone number outside the range is stored as zone 0, so nZone stays below KXS_ZONES.
            poly.nZone = zone < KXS_ZONES ? zone : 0;
            // A refused polygon does not stop the transfer. The walk still fetches its points, to
            // keep in step with the sensor, and HZ_POINT discards them.
            if (!m_hz.Add(poly))
                CKxLogger::Log(0, KX_ERROR, this, fn, "%s",
                               "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON cant add new polygon");
            if (pts > 0) {
                m_nHzPoints = pts;
                m_nHzPoint = 0;
                m_nHzState = HZ_POINT;
            } else {
                HzNextPolygon(true);
            }
            break;
        }
        case HZ_POINT: {
            int x = 0, y = 0;
            if (pk.type != KXS::HZIT_EVT_GET_POLYGON_POINT || !r.S16(x) || !r.S16(y))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON_POINT (%d,%d)", x, y);
            CKxDPoint pt(x / KXS::HZ_SCALE, y / KXS::HZ_SCALE);
            // After a refused Add the list is shorter than the walk's index, so there is no
            // polygon to take this point.
            if (m_nHzPolygon < m_hz.GetCount())
                m_hz.GetAt(m_nHzPolygon).Add(pt);
            if (++m_nHzPoint >= m_nHzPoints)
                HzNextPolygon(true);
            break;
        }
        default:
            break;
        }
        if (ok)
            Progress();
    }
}

void CKxDeviceKXS::HandleSetHz(const BYTE* d, int n)
{
    if (m_nActive != CMD_SET_HZ_DATA)
        return;
    const char* fn = kRead;
    KxsPacket pk;
    int at = 0;
    while (m_nActive == CMD_SET_HZ_DATA && KxsReadHzPacket(d + at, n - at, pk)) {
        at += pk.size;
        if (pk.seq != m_bHzSeq)
            continue;
        // Tested after the sequence, so an error packet left over from an earlier step does not
        // end the transfer.
        if (pk.type == KXS::PACKET_ERROR)
            return EndWithError(CMD_SET_HZ_DATA, "SET HZ DATA ERROR", pk);
        // Indexed by m_nHzState, so the entries must keep the order of the HZ_ states' values:
        // header, ray, ray line, polygon, point, done. A new state needs its entry at the same
        // position.
        static const int kAck[] = {KXS::HZIT_EVT_SET_HEADER, KXS::HZIT_EVT_SET_RAY, KXS::HZIT_EVT_SET_RAY_LINE,
                                   KXS::HZIT_EVT_SET_POLYGON, KXS::HZIT_EVT_SET_POLYGON_POINT, KXS::HZIT_EVT_SET_DONE};
        // An acknowledgement of another type is skipped without raising the sequence, so the
        // current packet remains the one to be answered.
        if (pk.type != kAck[m_nHzState])
            continue;
        ++m_bHzSeq;
        Progress();
        // Each case picks what is sent next. With no valid rays and two polygons of 3 and 0
        // points, the packets are header, polygon 0, its three points, polygon 1 and done: seven
        // in all. A read of the same data needs six, having no closing packet.
        switch (m_nHzState) {
        case HZ_HEADER:
            m_nHzPercent = -1;
            m_nHzPolygons = m_hz.GetCount();
            // Rays that are not valid are left out of the total as well as the walk, so the
            // percentage then covers the polygons alone.
            m_nHzRays = m_hz.nRaysValid ? KXS_RAYS : 0;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_HEADER (%d rays, %d polygons)",
                           m_nHzRays, m_nHzPolygons);
            if (m_hz.nRaysValid) {
                m_nHzState = HZ_RAY;
                m_nHzRay = 0;
                m_nHzLine = 0;
            } else {
                HzPolygons(false);
            }
            break;
        case HZ_RAY:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_RAY (%d, %d lines)", m_nHzRay,
                           std::as_const(m_hz.rays)[m_nHzRay].GetCount());
            HzPercent(m_nHzRay);
            if (std::as_const(m_hz.rays)[m_nHzRay].GetCount() > 0) {
                m_nHzState = HZ_RAY_LINE;
                m_nHzLine = 0;
            } else {
                HzNextRay(false);
            }
            break;
        case HZ_RAY_LINE:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_RAY_LINE (%d, %d)", m_nHzRay,
                           m_nHzLine);
            if (++m_nHzLine >= std::as_const(m_hz.rays)[m_nHzRay].GetCount())
                HzNextRay(false);
            break;
        case HZ_POLYGON: {
            const int pts = m_hz.GetAt(m_nHzPolygon).GetCount();
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_POLYGON (%d, %d points)",
                           m_nHzPolygon, pts);
            // A polygon without points is complete with its own acknowledgement, so HZ_POINT is
            // skipped.
            if (pts > 0) {
                m_nHzState = HZ_POINT;
                m_nHzPoint = 0;
            } else {
                HzNextPolygon(false);
            }
            break;
        }
        case HZ_POINT:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_POLYGON_POINT (%d, %d)",
                           m_nHzPolygon, m_nHzPoint);
            if (++m_nHzPoint >= m_hz.GetAt(m_nHzPolygon).GetCount())
                HzNextPolygon(false);
            break;
        // The closing packet has been acknowledged, and only now is the write reported as
        // finished.
        default:
            CKxLogger::Log(12, KX_INFO, this, fn, "%s", "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_DONE");
            OnPerformCmd();
            OnEvtSetHzData(&m_hz);
            return;
        }
    }
}

// ---------------------------------------------------------------- calibration

void CKxDeviceKXS::CalPercent(int done, bool read)
{
    // done is the index of the item just handled, so four items report 0, 25, 50 and 75; the end
    // is told by the table event instead of by 100.
    const int pct = Pct(done, m_nCalCount);
    if (!Changed(pct, m_nCalPercent))
        return;
    if (read)
        OnEvtGetCalibrationTableProgress(pct);
    else
        OnEvtSetCalibrationTableProgress(pct);
}

void CKxDeviceKXS::HandleGetCal(const BYTE* d, int n)
{
    const char* fn = "CKxDeviceKXS::_OnKxsCmdGetCalibrationTable";
    if (m_nActive != CMD_GET_CALIBRATION_TABLE || n < 1)
        return;
    const int index = d[0];
    KxsPacket pk;
    // Unlike the hidden-zone handlers, this takes one packet from each call. A reply with another
    // sequence is dropped silently, so a repeated item is not added twice.
    if (!KxsReadCalPacket(d + 1, n - 1, pk) || pk.seq != m_bCalSeq)
        return;
    KxsReader r(pk.body, pk.bodyLength);
    if (pk.type == KXS::PACKET_ERROR)
        return EndWithError(CMD_GET_CALIBRATION_TABLE, "GET CALIBRATION ERROR ", pk);
    if (m_nCalState == CT_HEADER && pk.type == KXS::CIT_EVT_GET_HEADER) {
        int count = 0;
        if (!r.U8(count))
            return;
        ++m_bCalSeq;
        Progress();
        // The index the sensor answered with replaces the one asked for, and the item requests
        // that follow carry it.
        m_cal.nIndex = index;
        m_nCalPercent = -1;
        // The old items go only once a valid header has arrived. Items are appended from here on,
        // so leftovers would end up in the new table.
        m_cal.RemoveAll();
        m_nCalCount = count;
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_CCALIBRATION_TABLE KXS::CIT_EVT_GET_HEADER (%d device, %d count)",
                       index, count);
        // An empty table is complete with its header; going on to CT_ITEM would ask for item 0.
        if (count == 0) {
            OnPerformCmd();
            OnEvtGetCalibrationTable(&m_cal);
            return;
        }
        m_nCalState = CT_ITEM;
        m_nCalItem = 0;
        return;
    }
    if (m_nCalState == CT_ITEM && pk.type == KXS::CIT_EVT_GET_ITEM) {
        // dValue1 comes first on the wire. Both values are stored as the plain integers received,
        // without the scaling used for hidden zones.
        int v1 = 0, v0 = 0;
        if (!r.U16(v1) || !r.U16(v0))
            return;
        ++m_bCalSeq;
        Progress();
        KXS_CALIBRATION_ITEM it;
        it.dValue0 = v0;
        it.dValue1 = v1;
        m_cal.Add(it);
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_CALIBRATION_TABLE KXS::CIT_EVT_GET_ITEM (%d, %0.3f:%0.3f )",
                       m_nCalItem, it.dValue0, it.dValue1);
        CalPercent(m_nCalItem, true);
        // The percentage above used the index before this step. Reaching the announced count ends
        // the request, and the event gets the address of m_cal itself.
        if (++m_nCalItem >= m_nCalCount) {
            OnPerformCmd();
            OnEvtGetCalibrationTable(&m_cal);
        }
        return;
    }
    // The sequence was right but the type does not fit the state, so nothing advances and the same
    // request still stands.
    CKxLogger::Log(0, KX_ERROR, this, fn, "Unknown packet %d", pk.type);
}

void CKxDeviceKXS::HandleSetCal(const BYTE* d, int n)
{
    const char* fn = "CKxDeviceKXS::_OnKxsCmdSetCalibrationTable";
    if (m_nActive != CMD_SET_CALIBRATION_TABLE || n < 1)
        return;
    KxsPacket pk;
    if (!KxsReadCalPacket(d + 1, n - 1, pk))
        return;
    // Nothing changes on a mismatch: the packet now being sent still waits for its own
    // acknowledgement.
    if (pk.seq != m_bCalSeq) {
        CKxLogger::Log(12, KX_WARNING, this, fn, "%s", "Wrong sequence number");
        return;
    }
    KxsReader r(pk.body, pk.bodyLength);
    if (pk.type == KXS::PACKET_ERROR)
        return EndWithError(CMD_SET_CALIBRATION_TABLE, "SET CALIBRATION ERROR ", pk);
    // The acknowledgement must fit the state, so a reply to an item cannot pass for one to the
    // header or to the closing packet.
    const int want = m_nCalState == CT_HEADER ? KXS::CIT_EVT_SET_HEADER
                                              : (m_nCalState == CT_ITEM ? KXS::CIT_EVT_SET_ITEM : KXS::CIT_EVT_SET_DONE);
    if (pk.type != want) {
        CKxLogger::Log(0, KX_ERROR, this, fn, "Unknown packet %d", pk.type);
        return;
    }
    ++m_bCalSeq;
    Progress();
    if (m_nCalState == CT_HEADER) {
        m_nCalPercent = -1;
        // The count is taken once, at the header's acknowledgement, and bounds the rest of the
        // walk, so m_cal must not change while the write runs.
        m_nCalCount = m_cal.GetCount();
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_CCALIBRATION_TABLE KXS::CIT_EVT_SET_HEADER (%d device, %d count)",
                       m_cal.nIndex, m_nCalCount);
        m_nCalItem = 0;
        // An empty table goes directly to the closing packet, as there is no item 0 to send.
        m_nCalState = m_nCalCount > 0 ? CT_ITEM : CT_DONE;
    } else if (m_nCalState == CT_ITEM) {
        const KXS_CALIBRATION_ITEM& it = m_cal.GetAt(m_nCalItem);
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_CALIBRATION_TABLE KXS::CIT_EVT_SET_ITEM (%d, %0.3f:%0.3f )",
                       m_nCalItem, it.dValue0, it.dValue1);
        CalPercent(m_nCalItem, false);
        // After the last item the request stays active: CT_DONE makes BuildCalRequest send the
        // closing packet, and its acknowledgement reaches the branch below, which ends the write.
        if (++m_nCalItem >= m_nCalCount)
            m_nCalState = CT_DONE;
    } else {
        OnPerformCmd();
        OnEvtSetCalibrationTable(&m_cal);
    }
}
