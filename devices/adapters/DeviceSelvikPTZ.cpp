/*
 * Fits a Selvik unit and its line into the shared camera templates. A queued init becomes either a
 * discover request or an assign request with the unit's current address and stored identity, and
 * the events that end these jobs return to the facet as a position report.
 */
#include "devices/adapters/DeviceSelvikPTZ.h"

#include <cstring>

KX_BUILD_STAMP();

CDeviceSelvikPTZ::CDeviceSelvikPTZ() : CDeviceCameraT("CDeviceSelvikPTZ", DEVICE_KIND_OTHER) {}

CDeviceSelvikPTZ::~CDeviceSelvikPTZ()
{
    // Has to run in this destructor, while the identity and the overrides below still exist.
    Destroying();
}

int CDeviceSelvikPTZ::SetAddress(int address)
{
    // The address changes before the init is queued, so that the assign request built later
    // carries the new one.
    if (!ChangeAddress(address)) {
        CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), "CDeviceSelvikPTZ::SetAddress",
                       "address %d refused: outside 1..254 or held by another unit", address);
        return 0;
    }
    static_cast<CDevicePTZ*>(this)->CmdInit();
    return 1;
}

void CDeviceSelvikPTZ::SetIdentity(const BYTE* identity)
{
    std::lock_guard<std::mutex> g(m_identityMutex);
    // A given identity must hold kIdentityLength bytes; null clears the stored one.
    if (identity)
        std::memcpy(m_identity.data(), identity, m_identity.size());
    else
        m_identity.fill(0);
}

std::array<BYTE, selvik::kIdentityLength> CDeviceSelvikPTZ::GetIdentity() const
{
    std::lock_guard<std::mutex> g(m_identityMutex);
    return m_identity;
}

bool CDeviceSelvikPTZ::BuildMakeRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg)
{
    if (ev.code == PTZC_INIT) {
        if (GetDiscover())
            return msg.BuildCmdSelvikDiscover() != 0;
        // Works on a copy, so the identity lock is not held while the message is built.
        const auto identity = GetIdentity();
        return msg.BuildCmdSelvikAssign(GetAddressByte(), identity.data()) != 0;
    }
    if (ev.code == PTZC_RESET)
        return msg.BuildCmd14() != 0;
    return false;
}

bool CDeviceSelvikPTZ::ReportMakeEvent(const CKxNetMessagePTZ& msg)
{
    switch (msg.GetCode()) {
    case EVT_SELVIK_ASSIGNED:
    case EVT_SELVIK_DISCOVER_ASSIGN:
    case EVT_SELVIK_MAINTENANCE:
        ReportPosition(0, 0, 0);
        return true;
    default:
        return false;
    }
}

CSocketSelvikPTZ::CSocketSelvikPTZ() : CSocketCameraT("CSocketSelvikPTZ", SOCKET_TYPE_SELVIK_PELCO) {}

CSocketSelvikPTZ::~CSocketSelvikPTZ()
{
    // Stops the line thread while the object is still whole; the template's own destructor would
    // be too late.
    Destroying();
}

std::string CSocketSelvikPTZ::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'Selvik' PTZ line <%s> created", port) : SocketText("Can't create 'Selvik' PTZ line <%s>", port);
}
