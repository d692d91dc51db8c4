/*
 * Ties the Selvik driver to a table of which device holds which bus address on the line. Linking
 * hands out an entry, ChangeAddress swaps it at once, and an assign command reserves the new
 * address while the unit still holds the old one. OnEvtAssigned then drops the old entry, and
 * OnEvtCommandError the new one. The table is used under the device-list lock, which must let the
 * same thread in again, because ChangeAddress calls the table methods while holding it.
 */
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {
bool IsBusAddress(int address)
{
    // 0 is left out because discovery, maintenance and assign frames are sent to it.
    return address >= 1 && address <= 254;
}
} // namespace

// ---------------------------------------------------------------- net device

CKxNetSocketSelvikPTZ* CKxNetDeviceSelvikPTZ::SelvikSocket() const
{
    return dynamic_cast<CKxNetSocketSelvikPTZ*>(GetSocket());
}

int CKxNetDeviceSelvikPTZ::ChangeAddress(int address)
{
    if (!IsBusAddress(address)) {
        return 0;
    }
    CKxNetSocketSelvikPTZ* socket = SelvikSocket();
    // Off a line there is no table to check against; linking later replaces this address with a
    // free one.
    if (socket == nullptr) {
        SetAddress(address);
        return 1;
    }
    // The device-list lock is held for every transaction, so the line thread never sees
    // the address half changed.
    CKxLock lock(socket->GetDeviceLock());
    // The new address is reserved before the old is released, so a refusal leaves the unit with
    // the address it had. Asking for the address already held succeeds.
    if (!socket->ReserveAddress(this, address)) {
        return 0;
    }
    socket->ReleaseAddresses(this, address);
    SetAddress(address);
    return 1;
}

// Returns true for each Selvik code, even when the command is dropped or refused, and false for
// codes that are not of this make.
bool CKxNetDeviceSelvikPTZ::ServeMakeCommand(int code, const CKxNetMessagePTZ& in)
{
    switch (code) {
    case CMD_SELVIK_DISCOVER_ASSIGN: CmdDiscoverAssign(); return true;
    case CMD_SELVIK_MAINTENANCE: CmdMaintenance(); return true;
    case CMD_SELVIK_DISCOVER: CmdDiscover(); return true;
    case CMD_SELVIK_ASSIGN: {
        // One address byte, then the five identity bytes.
        BYTE args[1 + selvik::kIdentityLength] = {};
        if (!in.GetArgs(args, sizeof args)) {
            return true; // too short: dropped
        }
        const int address = args[0];
        if (!IsBusAddress(address)) {
            OnEvtCommandError(CMD_SELVIK_ASSIGN, "%s", KX_TEXT_BAD_ADDRESS);
            return true;
        }
        CKxNetSocketSelvikPTZ* socket = SelvikSocket();
        // Reserved before the command is posted, so no other unit can take the address while the
        // assignment runs.
        if (socket && !socket->ReserveAddress(this, address)) {
            OnEvtCommandError(CMD_SELVIK_ASSIGN, "%s", KX_TEXT_ADDRESS_IN_USE);
            return true;
        }
        CmdAssign(args + 1, static_cast<BYTE>(address));
        return true;
    }
    default: return false;
    }
}

void CKxNetDeviceSelvikPTZ::SendAddressEvent(int code, BYTE address, const BYTE* identity, const char* operation)
{
    // Same layout as the assign arguments; without an identity those bytes stay 0.
    BYTE block[1 + selvik::kIdentityLength] = {};
    block[0] = address;
    if (identity) {
        std::memcpy(block + 1, identity, selvik::kIdentityLength);
    }
    OutMessage().Build(code, block, sizeof block, 1);
    SendEvent(operation, "%d", address);
}

void CKxNetDeviceSelvikPTZ::OnEvtDiscoverAssign(BYTE address, const BYTE* identity)
{
    SendAddressEvent(EVT_SELVIK_DISCOVER_ASSIGN, address, identity, "OnEvtDiscoverAssign");
}

void CKxNetDeviceSelvikPTZ::OnEvtMaintenanceDone()
{
    OutMessage().Build(EVT_SELVIK_MAINTENANCE, nullptr, 0, 1);
    SendEvent("OnEvtMaintenanceDone", "%s", "");
}

void CKxNetDeviceSelvikPTZ::OnEvtDiscovered(const BYTE* identity)
{
    // Discovery alone gives no address, so that field is 0.
    SendAddressEvent(EVT_SELVIK_DISCOVERED, 0, identity, "OnEvtDiscovered");
}

void CKxNetDeviceSelvikPTZ::OnEvtAssigned(BYTE address, const BYTE* identity)
{
    if (CKxNetSocketSelvikPTZ* socket = SelvikSocket()) {
        // The driver reports the address the unit now answers to, so whatever else it held is
        // free.
        socket->ReleaseAddresses(this, address);
    }
    SendAddressEvent(EVT_SELVIK_ASSIGNED, address, identity, "OnEvtAssigned");
}

int CKxNetDeviceSelvikPTZ::OnEvtCommandError(int code, const char* format, ...)
{
    if (code == CMD_SELVIK_ASSIGN) {
        // An assignment that failed gives back the address it had reserved.
        if (CKxNetSocketSelvikPTZ* socket = SelvikSocket()) {
            // The driver changes its address only when an assignment succeeds, so GetAddress still
            // gives the old one, the entry to keep.
            socket->ReleaseAddresses(this, GetAddress());
        }
    }
    va_list args;
    va_start(args, format);
    const int sent = SendCommandErrorV(code, format, args);
    va_end(args);
    return sent;
}

// ---------------------------------------------------------------- line

int CKxNetSocketSelvikPTZ::LinkDevice(CKxNetSocketDevice* device)
{
    if (device == nullptr) {
        return 0;
    }
    CKxLock lock(GetDeviceLock());
    // Lowest first: with 1 and 3 taken, the next device gets 2.
    for (int a = 1; a <= 254; ++a) {
        if (m_owner[a] != nullptr) {
            continue;
        }
        // Linked before the table is written, so a link that fails leaves no entry behind.
        if (!CKxNetSocket::LinkDevice(device)) {
            return 0;
        }
        // A device of another kind still takes up the entry, but is not told an address.
        if (auto* unit = dynamic_cast<CKxNetDeviceSelvikPTZ*>(device)) {
            unit->SetAddress(a);
        }
        m_owner[a] = device;
        return 1;
    }
    return 0;
}

int CKxNetSocketSelvikPTZ::UnlinkDevice(CKxNetSocketDevice* device)
{
    CKxLock lock(GetDeviceLock());
    const int r = CKxNetSocket::UnlinkDevice(device);
    if (r) {
        for (auto& owner : m_owner) {
            // A null device clears the whole table, though only if the base class reports the
            // unlink as done.
            if (device == nullptr || owner == device) {
                owner = nullptr;
            }
        }
    }
    return r;
}

int CKxNetSocketSelvikPTZ::ReserveAddress(CKxNetSocketDevice* device, int address)
{
    if (device == nullptr || !IsBusAddress(address)) {
        return 0;
    }
    CKxLock lock(GetDeviceLock());
    if (m_owner[address] != nullptr && m_owner[address] != device) {
        return 0;
    }
    m_owner[address] = device;
    return 1;
}

void CKxNetSocketSelvikPTZ::ReleaseAddresses(CKxNetSocketDevice* device, int keep)
{
    CKxLock lock(GetDeviceLock());
    for (int a = 0; a < kAddresses; ++a) {
        // A keep of -1 matches no index, so everything the device holds is freed.
        if (a != keep && m_owner[a] == device) {
            m_owner[a] = nullptr;
        }
    }
}

CKxNetSocketDevice* CKxNetSocketSelvikPTZ::GetAddressOwner(int address) const
{
    // 0 is in range but has no owner: linking starts at 1 and ReserveAddress refuses it.
    if (address < 0 || address >= kAddresses) {
        return nullptr;
    }
    CKxLock lock(GetDeviceLock());
    return m_owner[address];
}
