// A Selvik PTZ unit on its shared bus, and the Selvik line. Unlike the other cameras it
// initialises by finding or addressing the unit by its 5-byte identity, and its reset
// runs the bus maintenance.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"

#include <array>
#include <mutex>

class CDeviceSelvikPTZ : public CDeviceCameraT<CKxNetDeviceSelvikPTZ>
{
public:
    CDeviceSelvikPTZ();
    ~CDeviceSelvikPTZ() override;

    // The facet's own: no position report to a new owner.
    void SetOwner(IDevicePTZOwner* owner) override { CDevicePTZ::SetOwner(owner); }

    // Moves the unit to another bus address and initialises it there. Only 1 to 254,
    // and only an address no other unit of the line holds: 0 and nothing changed else.
    virtual int SetAddress(int address);

    // Set-up from the camera's record, before the line runs.
    void SetIdentity(const BYTE* identity);
    std::array<BYTE, selvik::kIdentityLength> GetIdentity() const;
    void SetDiscover(int discover) { m_nDiscover.store(discover ? 1 : 0); }
    int GetDiscover() const { return m_nDiscover.load(); }

protected:
    // Init finds or addresses the unit; reset runs the maintenance.
    bool BuildMakeRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg) override;
    // The end of an assignment (144, 145) or of the maintenance (146) is position 0.
    bool ReportMakeEvent(const CKxNetMessagePTZ& msg) override;

private:
    mutable std::mutex m_identityMutex;
    std::array<BYTE, selvik::kIdentityLength> m_identity{};
    std::atomic<int> m_nDiscover{0};
};

class CSocketSelvikPTZ : public CSocketCameraT<CKxNetSocketSelvikPTZ>
{
public:
    CSocketSelvikPTZ();
    ~CSocketSelvikPTZ() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
