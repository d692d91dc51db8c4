// Selvik units on the device-object tree, and the Selvik line (4800 8N1) that hands each
// unit linked to it the lowest free bus address and keeps its address table in step
// with every address change: two units on one line never share an address.
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/selvik/KxDevicePTZSelvik.h"
#include "drivers/ptz/selvik/KxProtocolSelvik.h"

inline constexpr const char* KX_TEXT_ADDRESS_IN_USE = "ADDRESS IN USE";

class CKxNetSocketSelvikPTZ;

class CKxNetDeviceSelvikPTZ : public CKxNetDevicePTZT<CKxDevicePTZSelvik>
{
public:
    CKxNetDeviceSelvikPTZ() : CKxNetDevicePTZT("CKxNetDeviceSelvikPTZ", 0) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDeviceSelvikPTZ() override { UnlinkSocket(); }

    // Moves the unit to another bus address, refused (0) for 0, 255 and an address that
    // another unit on the line holds. Safe from any thread.
    int ChangeAddress(int address);

    void OnEvtDiscoverAssign(BYTE address, const BYTE* identity) override;
    void OnEvtMaintenanceDone() override;
    void OnEvtDiscovered(const BYTE* identity) override;
    void OnEvtAssigned(BYTE address, const BYTE* identity) override;
    __attribute__((format(printf, 3, 4))) int OnEvtCommandError(int code, const char* format, ...) override;

protected:
    bool ServeMakeCommand(int code, const CKxNetMessagePTZ& in) override;

private:
    CKxNetSocketSelvikPTZ* SelvikSocket() const;
    void SendAddressEvent(int code, BYTE address, const BYTE* identity, const char* operation);
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_SELVIK{4800, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketSelvikPTZ : public CKxNetSocketPTZT<CKxProtocolSelvik>
{
public:
    static constexpr int kAddresses = 255;

    CKxNetSocketSelvikPTZ() : CKxNetSocketPTZT(KX_PTZ_LINE_SELVIK) {}

    // Links the device at the lowest free address 1..254 (a Selvik unit's driver takes
    // that address). 0 when the line is full or the link fails.
    int LinkDevice(CKxNetSocketDevice* device) override;
    // Unlinks; every address the device held is free again.
    int UnlinkDevice(CKxNetSocketDevice* device) override;

    // The device holds address (it may hold a second one while an assignment runs).
    // 0 for 0, 255 or an address another device holds.
    int ReserveAddress(CKxNetSocketDevice* device, int address);
    // Frees every address the device holds except keep (-1: all).
    void ReleaseAddresses(CKxNetSocketDevice* device, int keep);
    // The device that holds address, or null.
    CKxNetSocketDevice* GetAddressOwner(int address) const;
    int IsAddressInUse(int address) const { return GetAddressOwner(address) != nullptr; }

private:
    CKxNetSocketDevice* m_owner[kAddresses] = {}; // under the device-list lock
};
