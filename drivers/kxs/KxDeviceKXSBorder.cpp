// CKxDeviceKXS, the border scans: the 360-point border and the 6000-point full border,
// one point a request. A scan's values exist only while it runs (OnPerformCmd drops
// them): few sensors are ever asked for a border, and a full border is 48 KiB.
#include "drivers/kxs/KxDeviceKXS.h"

#include "core/base/KxLogger.h"
#include "drivers/kxs/KxDeviceKXSLocal.h"

#include <memory>
#include <utility>

// Asks the sensor for one border point at a time and gathers two values for each. StartBorder must
// run first, because the handlers ignore replies while there is no buffer. BuildBorderRequest
// sends the number of points held as the index wanted; a handler stores the answer and raises that
// count, which moves the next request on. Each buffer keeps the first values in its lower half and
// the second ones in its upper half.
KX_BUILD_STAMP();

using namespace KxsDeviceLocal;

int CKxDeviceKXS::CmdBorder() { return Post("CKxDeviceKXS::CmdBorder", CMD_BORDER); }
int CKxDeviceKXS::CmdFullBorder() { return Post("CKxDeviceKXS::CmdFullBorder", CMD_FULL_BORDER); }

void CKxDeviceKXS::StartBorder(int code)
{
    if (code == CMD_BORDER) {
        m_pBorder = std::make_unique<float[]>(2 * kBorderPoints);
        m_nBorderCount = 0;
        // No percentage equals -1, so Changed lets even the first 0 through.
        m_nBorderPercent = -1;
    } else {
        m_pFullBorder = std::make_unique<float[]>(2 * kFullBorderPoints);
        m_nFullBorderCount = 0;
        m_nFullBorderPercent = -1;
    }
}

void CKxDeviceKXS::BuildBorderRequest(std::vector<BYTE>& p)
{
    if (m_nActive == CMD_BORDER) {
        p.push_back(KXS::CMD_BORDER);
        // Bit 8 of the point index travels as bit 4 of this byte and the low eight bits follow:
        // point 300 (0x12C) goes out as 0x10, 0x2C.
        p.push_back(static_cast<BYTE>((m_nBorderCount >> 4) & 0x10));
        p.push_back(static_cast<BYTE>(m_nBorderCount & 0xFF));
        p.push_back(0);
        p.push_back(0);
    } else {
        p.push_back(KXS::CMD_FULL_BORDER);
        KxsPut16BE(p, m_nFullBorderCount);
    }
}

void CKxDeviceKXS::HandleBorder(const BYTE* d, int n)
{
    if (m_nActive != CMD_BORDER || n < 1 || !m_pBorder)
        return;
    const int s = d[0];
    if ((s & 0xE0) == 0) {
        if (n < 4)
            return;
        // The status byte holds the top two bits of both 10-bit values, which are then divided by
        // 1024. With d[0] = 0x06, d[2] = 0x80 and d[3] = 0 they are 384 and 512, stored as 0.375
        // and 0.5.
        const int a = ((s & 0x0C) << 6) | d[2];
        const int b = ((s & 0x03) << 8) | d[3];
        if (m_nBorderCount < kBorderPoints) {
            m_pBorder[m_nBorderCount] = static_cast<float>(a * 0.0009765625);
            m_pBorder[kBorderPoints + m_nBorderCount] = static_cast<float>(b * 0.0009765625);
            ++m_nBorderCount;
        }
        Progress();
        if (m_nBorderCount >= kBorderPoints) {
            // OnPerformCmd drops the scan's values, so the buffer is moved to a local first. It is
            // freed when this block ends: the event's receiver must copy what it wants to keep.
            const std::unique_ptr<float[]> values = std::move(m_pBorder);
            RequestMode(1);
            OnPerformCmd();
            OnEvtBorder(values.get());
        } else {
            const int pct = static_cast<int>(m_nBorderCount * 0.2777777777777778);
            if (Changed(pct, m_nBorderPercent))
                OnEvtBorderProgress(1, pct);
        }
        return;
    }
    // An error status leaves the scan active and the count unchanged, so the point still wanted
    // stays the same.
    if (s & 0x80)
        RequestMode(2);
    if (s & 0x40)
        OnEvtError(0, 7, "%s", "BORDER ANGLE ERROR");
    OnEvtBorderProgress(0, 0);
}

void CKxDeviceKXS::HandleFullBorder(const BYTE* d, int n)
{
    if (m_nActive != CMD_FULL_BORDER || n < 2 || !m_pFullBorder)
        return;
    const int s = d[0];
    const int index = ((s & 0x1F) << 8) + d[1];
    if (!(s & 0x80)) {
        OnEvtFullBorderProgress(0, index);
        return;
    }
    if (n < 5)
        return;
    // Two 12-bit values share d[2], the first taking its high nibble: d[2] = 0x7F with d[3] = 0xFF
    // gives 0x7FF = 2047, stored as 1.0. The largest, 4095, comes to just over 2.
    const int a = ((d[2] & 0xF0) << 4) + d[3];
    const int b = ((d[2] & 0x0F) << 8) + d[4];
    if (m_nFullBorderCount >= 0 && m_nFullBorderCount < kFullBorderPoints) {
        m_pFullBorder[m_nFullBorderCount] = static_cast<float>(a * (1.0 / 2047.0));
        m_pFullBorder[kFullBorderPoints + m_nFullBorderCount] = static_cast<float>(b * (1.0 / 2047.0));
        ++m_nFullBorderCount;
    }
    Progress();
    if (m_nFullBorderCount >= kFullBorderPoints) {
        const std::unique_ptr<float[]> values = std::move(m_pFullBorder);
        OnPerformCmd();
        OnEvtFullBorder(values.get());
        return;
    }
    const int pct = static_cast<int>(m_nFullBorderCount * 0.016666666666666666);
    if (Changed(pct, m_nFullBorderPercent))
        OnEvtFullBorderProgress(1, pct);
}
