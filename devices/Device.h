// The device base: what the site builder creates from the setup file and attaches to a
// line. The facets (DeviceDI.h, DevicePTZ.h...) are the faces a device shows upwards.
#pragma once

#include <atomic>

class CConnectionRS232;
class CSocket;

// Kind codes the site builder switches on to attach a device.
enum : int {
    DEVICE_KIND_OTHER = -1,
    DEVICE_KIND_RS232_DI = 5,  // dry contacts on an RS-232 port
    DEVICE_KIND_KXS_MD = 7,    // multi-drop KXS sensor
    DEVICE_KIND_TQM = 9,       // TQM sensor
    DEVICE_KIND_CAMERA_PTZ = 10, // each PTZ camera binding
    DEVICE_KIND_PCI1762 = 12,  // PCI-1762 board
};

class CDevice
{
public:
    CDevice();
    explicit CDevice(int kind);
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // One read-and-parse step on the owning line; -1 for devices the line drives itself.
    virtual int ProcessLine(CConnectionRS232* connection);
    virtual void SetSocket(CSocket* socket);

    // Null until attached; written by the builder, read by line threads.
    CSocket* GetSocket() const { return m_pSocket.load(); }
    int GetKind() const { return m_nKind; }

protected:
    std::atomic<CSocket*> m_pSocket{nullptr};
    int m_nKind = DEVICE_KIND_OTHER;
};

// Base of the devices on a multi-drop line (KXS, TQM, Doppler camera, Rabbit).
class CDeviceMD : public CDevice
{
public:
    CDeviceMD();
    explicit CDeviceMD(int kind);
    ~CDeviceMD() override;
};
