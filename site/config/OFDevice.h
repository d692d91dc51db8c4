// Configuration objects of the setup file: device objects by type code, their pins
// and links, and the dry-contact templates. Each class reads and writes its part of
// the file in the file's own field order.
#pragma once

#include "drivers/kxs/KxKxsTypes.h"
#include "platform/WinTypes.h"
#include "site/config/BorderKXS.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKxArchive;

namespace OFNS {

class CObjectFactory;

// Configuration type codes, in the group order of the file.
enum : int {
    OF_TYPE_CAMERA = 0,
    OF_TYPE_UNUSED = 1, // no class: the group must be empty
    OF_TYPE_RABBIT = 2,
    OF_TYPE_RABBIT_CAMERA = 3,
    OF_TYPE_SELVIK_VM = 4,
    OF_TYPE_SOCKET = 5,
    OF_TYPE_VIDEO_IN = 6,
    OF_TYPE_KXS = 7,
    OF_TYPE_DRY_CONTACTS = 8,
    OF_TYPE_TQM = 9,
    OF_TYPE_CAMERA_PTZ = 10,
    OF_TYPE_CAMERA_KXS = 11,
    OF_TYPE_PCI1762 = 12,
    OF_TYPE_COUNT = 13,
};

// Pin types. The camera lines' pins (6, 9 to 13, 22) are also their makes' rows in
// drivers/ptz/PtzMakes.h, where a new make's pin is given: it needs no name here.
enum : int {
    OF_PIN_VIDEO_IN = 1,
    OF_PIN_VIDEO_OUT = 2,
    OF_PIN_RABBIT_CAMERA = 3,
    OF_PIN_RABBIT = 4,
    OF_PIN_LINE_MULTIDROP = 5,
    OF_PIN_LINE_SELVIK_PTZ = 6,
    OF_PIN_LINE_SELVIK_VM = 7,
    OF_PIN_LINE_SINGLE_KXS = 8,
    OF_PIN_LINE_MIC1300 = 9,
    OF_PIN_LINE_TKS576 = 10,
    OF_PIN_LINE_PHILIPS_G3 = 11,
    OF_PIN_LINE_VICON = 12,
    OF_PIN_LINE_AMERICAN_DYNAMICS = 13,
    OF_PIN_EMBEDDED_CAMERA = 14,
    OF_PIN_KXS = 15,
    OF_PIN_SENSOR = 16,
    OF_PIN_CAMERA = 17,
    OF_PIN_DC_SENSOR = 18,
    OF_PIN_DC_INPUT = 19,
    OF_PIN_COMMAND = 20,
    OF_PIN_EVENT = 21,
    OF_PIN_LINE_PELCO = 22,
};
// A pin that chains devices onto a line: 5, 7, 8 and every make's line pin.
bool IsLinePin(DWORD type);
// The editor's text of a pin type ("video <IN>"...); "" for 20, 21 and unknown types.
const char* GetPinTypeText(DWORD type);

// Line kinds of a socket object. The camera lines are also their makes' rows in
// drivers/ptz/PtzMakes.h (checked in OFDevice.cpp); a new make's line needs no name here.
enum : int {
    OF_LINE_MULTIDROP = 0,
    OF_LINE_SELVIK_PTZ = 1,
    OF_LINE_SINGLE_KXS = 2,
    OF_LINE_SELVIK_VM = 3,
    OF_LINE_RS232_DC = 4,
    OF_LINE_MIC1300 = 5,
    OF_LINE_TKS576 = 6,
    OF_LINE_PHILIPS_G3 = 7,
    OF_LINE_CCC = 8,
    OF_LINE_VICON = 9,
    OF_LINE_AMERICAN_DYNAMICS = 10,
    OF_LINE_PELCO = 11,
};

// PTZ makes, named for the code that singles one out; every make, named or not, is a
// row of drivers/ptz/PtzMakes.h.
enum : int {
    OF_PTZ_SELVIK = 1,
    OF_PTZ_SELVIK2 = 2,
    OF_PTZ_MIC1300 = 3,
    OF_PTZ_TKS576 = 4,
    OF_PTZ_PHILIPS_G3 = 5,
    OF_PTZ_VICON = 6,
    OF_PTZ_DOPPLER = 7,
    OF_PTZ_DOPPLER2 = 8,
    OF_PTZ_AMERICAN_DYNAMICS = 9,
    OF_PTZ_PHILIPS_G3_ALT = 10,
    OF_PTZ_PELCO = 11,
};

struct OF_LINK
{
    DWORD type;  // configuration type code of the linked device
    DWORD index; // its index in its group
    DWORD pin;   // position of the linked pin in that device
};

class COFPin
{
public:
    void Serialize(CKxArchive& ar);

    DWORD m_flagsA = 0;
    DWORD m_flagsB = 0;
    DWORD m_type = 0;
    DWORD m_inputSet = 0; // 1 the dry-contact sensor's own inputs, 2 the general inputs
    DWORD m_peerType = 0;
    DWORD m_ownerType = 0;
    DWORD m_ownerIndex = 0;
    DWORD m_position = 0;
    std::string m_name;
    DWORD m_maxLinks = 1;
    std::vector<OF_LINK> m_links;
    DWORD m_number = 0; // channel, event key, command code or video input number
    DWORD m_extra = 0;  // 1 inverts a digital input

    static constexpr size_t kMinBytes = 49;
    static constexpr size_t kLinkBytes = 12;
};

class COFDevice
{
public:
    explicit COFDevice(CObjectFactory* factory = nullptr) : m_pFactory(factory) {}
    virtual ~COFDevice() = default;
    COFDevice(const COFDevice&) = delete;
    COFDevice& operator=(const COFDevice&) = delete;

    virtual int GetType() const = 0;
    // The editor's description of the class ("KXS sensor"...).
    virtual const char* GetDescription() const = 0;
    virtual void Serialize(CKxArchive& ar);

    // The pin at a position, or nullptr beyond the pins.
    COFPin* GetPin(size_t position);
    const COFPin* GetPin(size_t position) const;
    // Adds a pin whose owner fields match where it sits; returns it.
    COFPin& AddPin(DWORD type, DWORD number = 0, const std::string& name = {});

    double m_x = 0.0;
    double m_y = 0.0;
    std::string m_name;
    std::vector<COFPin> m_pins;

    int m_index = 0; // position within its group
    CObjectFactory* m_pFactory;
    // Filled by the site builder: the run-time device, and the camera, sensor or line.
    void* m_pRuntimeDevice = nullptr;
    void* m_pRuntimeObject = nullptr;

    static constexpr size_t kMinBytes = 21;
};

class COFDeviceCamera : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return OF_TYPE_CAMERA; }
    const char* GetDescription() const override { return "Fixed camera"; }
};

class COFDeviceRabbit : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return OF_TYPE_RABBIT; }
    const char* GetDescription() const override { return "Rabbit controller"; }
    void Serialize(CKxArchive& ar) override;
    DWORD m_param = 0;
};

class COFDeviceRabbitCamera : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return OF_TYPE_RABBIT_CAMERA; }
    const char* GetDescription() const override { return "PTZ Selvik&Rabbit camera"; }
};

class COFDeviceSelvik : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return -1; }
    const char* GetDescription() const override { return ""; }
    void Serialize(CKxArchive& ar) override;
    // The first four bytes as one little-endian value, handed to the matrix device.
    DWORD GetMatrixId() const;
    BYTE m_bytes[5] = {};
    DWORD m_param = 0;
};

class COFDeviceSelvikVM8x4 : public COFDeviceSelvik
{
public:
    using COFDeviceSelvik::COFDeviceSelvik;
    int GetType() const override { return OF_TYPE_SELVIK_VM; }
    const char* GetDescription() const override { return "Selvik video matrix"; }
};

class COFDeviceSocket : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return OF_TYPE_SOCKET; }
    const char* GetDescription() const override { return "Computer communication socket"; }
    void Serialize(CKxArchive& ar) override;
    DWORD m_lineKind = OF_LINE_MULTIDROP;
    std::string m_port = "COM1";
    std::string m_baud = "19200";
    DWORD m_multiDrop = 0;
    DWORD m_selfTest[2] = {0, 1000};
};

class COFDeviceVideoIn : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return OF_TYPE_VIDEO_IN; }
    const char* GetDescription() const override { return "Computer video input"; }
    void Serialize(CKxArchive& ar) override;
    DWORD m_board = 0;
    DWORD m_standard = 0;
};

class COFDeviceSensor : public COFDevice
{
public:
    using COFDevice::COFDevice;
    int GetType() const override { return -1; }
    const char* GetDescription() const override { return ""; }
    void Serialize(CKxArchive& ar) override;
    int32_t m_hostAddress = -1;
    double m_placement[2][6] = {}; // x, y, z, a1, a2, a3 of each head
    DWORD m_aimByPlacement = 0;
    double m_tilt[10] = {}; // per 20 m of target distance
    double m_panOffset = 0.0;
    DWORD m_imageCount = 5;

    static constexpr size_t kPartBytes = 196;
};

class COFDeviceKXS : public COFDeviceSensor
{
public:
    COFDeviceKXS(CObjectFactory* factory = nullptr);
    int GetType() const override { return OF_TYPE_KXS; }
    const char* GetDescription() const override { return "KXS sensor"; }
    void Serialize(CKxArchive& ar) override;
    // Not in the file: the running sensor fills it with the zones it shows. Made on
    // first use, so that an object read from the file weighs about what its bytes do.
    virtual KXS_HZ_ARRAY* GetHiddenZones();
    virtual const CBorderKXS* GetBorder() const { return &m_border; }
    virtual double GetHeading() const { return m_heading; }

    DWORD m_lineKind = 0; // 0 multi-drop, 1 one-way
    DWORD m_address = 0;
    double m_heading = 0.0;
    double m_range = 100.0;
    DWORD m_reserved = 0;
    DWORD m_headParams[12];
    std::vector<std::string> m_texts;
    CBorderKXS m_border;
    DWORD m_reserved2 = 0;

private:
    std::unique_ptr<KXS_HZ_ARRAY> m_pHiddenZones;
};

class COFDeviceDryContacts : public COFDeviceSensor
{
public:
    using COFDeviceSensor::COFDeviceSensor;
    int GetType() const override { return OF_TYPE_DRY_CONTACTS; }
    const char* GetDescription() const override { return "Sensor dry contacts"; }
    void Serialize(CKxArchive& ar) override;
    int32_t m_templateIndex = -1;
    double m_pan = 0.0;
    double m_tilt = 0.0;
    double m_zoom = 0.0; // percent
};

class COFDeviceTQM : public COFDeviceSensor
{
public:
    COFDeviceTQM(CObjectFactory* factory = nullptr);
    int GetType() const override { return OF_TYPE_TQM; }
    const char* GetDescription() const override { return "TQM sensor"; }
    void Serialize(CKxArchive& ar) override;
    DWORD m_address = 0;
    DWORD m_params[3];
    double m_range = 150.0;
    double m_direction = 0.0;
};

class COFDeviceCameraPTZ : public COFDevice
{
public:
    COFDeviceCameraPTZ(CObjectFactory* factory = nullptr);
    int GetType() const override { return OF_TYPE_CAMERA_PTZ; }
    const char* GetDescription() const override { return "PTZ camera"; }
    void Serialize(CKxArchive& ar) override;

    // The Doppler camera's two parameters of make 8 (bytes 24 to 31 of the address block).
    DWORD GetDopplerParam(int i) const { return GetDwordAt(i == 0 ? 24 : 28); }
    // The address in the make's own field (its row's bytes, little-endian); 0 for an
    // unknown make.
    DWORD GetAddress() const;
    // Stores the address into the field of the make in m_make.
    void SetAddress(DWORD address);
    void SetDwordAt(size_t offset, DWORD v);
    DWORD GetDwordAt(size_t offset) const;

    DWORD m_make = OF_PTZ_SELVIK;
    BYTE m_addresses[36] = {};
    double m_zoomTable[10]; // zoom percent per 20 m band
    double m_zoomTable2[10];

    static constexpr size_t kPartBytes = 200;
};

class COFDeviceCameraKXS : public COFDeviceCameraPTZ
{
public:
    using COFDeviceCameraPTZ::COFDeviceCameraPTZ;
    int GetType() const override { return OF_TYPE_CAMERA_KXS; }
    const char* GetDescription() const override { return "KXS camera"; }
};

class COFDevicePCI1762 : public COFDeviceSensor
{
public:
    using COFDeviceSensor::COFDeviceSensor;
    int GetType() const override { return OF_TYPE_PCI1762; }
    const char* GetDescription() const override { return "PCI1762 board"; }
};

struct COFTemplateDCBit
{
    double x = 0.0;
    double y = 0.0;
    std::string name = "Noname";
    static constexpr size_t kMinBytes = 17;
};

// A dry-contact template: a picture in the group file and its contact points.
class COFTemplateDC
{
public:
    void Serialize(CKxArchive& ar);
    std::string m_title;
    std::string m_name; // picture member in the group file
    std::vector<COFTemplateDCBit> m_bits;
    static constexpr size_t kMinBytes = 6;
};

} // namespace OFNS
