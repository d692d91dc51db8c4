// Selvik PTZ driver: units share one bus, each known by a 5-byte identity and answering
// to the address the controller gives it. Moves, iris and zoom go out without an answer;
// a position goes out with a follow-up and is queried back. Bus commands: discover a
// unit and give it its address (13), maintenance (14), discover only (15), assign an
// address to a known identity (16).
#pragma once

#include "drivers/ptz/base/KxDevicePTZSteps.h"
#include "drivers/ptz/selvik/SelvikFrames.h"

enum : int {
    CMD_SELVIK_DISCOVER_ASSIGN = 13,
    CMD_SELVIK_MAINTENANCE = 14,
    CMD_SELVIK_DISCOVER = 15,
    CMD_SELVIK_ASSIGN = 16,
    EVT_SELVIK_DISCOVERED = 143,
    EVT_SELVIK_ASSIGNED = 144,
    EVT_SELVIK_DISCOVER_ASSIGN = 145,
    EVT_SELVIK_MAINTENANCE = 146,
};

class CKxDevicePTZSelvik : public CKxDevicePTZSteps
{
public:
    static constexpr int kWriteTimeoutMs = 100;
    static constexpr int kReplyTimeoutMs = 100;
    static constexpr int kSettleMs = 50;

    CKxDevicePTZSelvik() { m_nStep = 2; }

    int CmdDiscoverAssign(); // 13
    int CmdMaintenance();    // 14
    int CmdDiscover();       // 15
    // 16; 0 when busy or the address is not 1..254.
    int CmdAssign(const BYTE* identity, BYTE address);

    int WriteProc(CKxProtocol* codec, int* delay) override;
    int ReadProc(CKxProtocol* codec, int timeout, int countMisses) override;

    // Notifications of this make, in this order: 145, 146, 143, 144.
    virtual void OnEvtDiscoverAssign(BYTE address, const BYTE* identity) = 0;
    virtual void OnEvtMaintenanceDone() = 0;
    virtual void OnEvtDiscovered(const BYTE* identity) = 0;
    virtual void OnEvtAssigned(BYTE address, const BYTE* identity) = 0;

    // Misses a command may collect in all before it ends with 129 {code, "NO RESPONSE"}.
    static int MissCap(int state);

    int GetPositionCount() const { return m_nPositionCount; }
    const BYTE* GetIdentity() const { return m_identity; }
    BYTE GetAssignAddress() const { return m_assignAddress; }

protected:
    BYTE m_assignAddress = 0;
    BYTE m_identity[selvik::kIdentityLength] = {};
    int m_nFailCount = 0;
    int m_nPositionCount = 513;
    int m_nMaintenanceThreshold = 512;
    int m_nTotalMisses = 0;
};
