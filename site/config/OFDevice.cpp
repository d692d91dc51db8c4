/*
 * Carries the setup file's device objects, their pins and links and the dry-contact templates
 * between memory and a CKxArchive. One field list per class serves both reading and writing, so
 * the order of the Io calls is the file's layout. A derived device first runs its parent's
 * Serialize, which brings position, name and pins, and then adds its own fields. The rest answers
 * questions about pin types and packs camera addresses into a byte block at the place the make's
 * row gives.
 */
#include "site/config/OFDevice.h"

#include "site/config/Archive.h"
#include "drivers/ptz/PtzMakes.h"
#include "core/base/KxLogger.h"

#include <cstdio>

KX_BUILD_STAMP();

namespace OFNS {

// The named codes of OFDevice.h are the rows' numbers.
static_assert(FindPtzMake(OF_PTZ_SELVIK)->lineKind == OF_LINE_SELVIK_PTZ &&
              FindPtzMake(OF_PTZ_SELVIK2)->lineKind == OF_LINE_SELVIK_PTZ &&
              FindPtzMake(OF_PTZ_SELVIK)->linePin == OF_PIN_LINE_SELVIK_PTZ);
static_assert(FindPtzMake(OF_PTZ_MIC1300)->lineKind == OF_LINE_MIC1300 &&
              FindPtzMake(OF_PTZ_MIC1300)->linePin == OF_PIN_LINE_MIC1300);
static_assert(FindPtzMake(OF_PTZ_TKS576)->lineKind == OF_LINE_TKS576 &&
              FindPtzMake(OF_PTZ_TKS576)->linePin == OF_PIN_LINE_TKS576);
static_assert(FindPtzMake(OF_PTZ_PHILIPS_G3)->lineKind == OF_LINE_PHILIPS_G3 &&
              FindPtzMake(OF_PTZ_PHILIPS_G3_ALT)->lineKind == OF_LINE_PHILIPS_G3 &&
              FindPtzMake(OF_PTZ_PHILIPS_G3)->linePin == OF_PIN_LINE_PHILIPS_G3);
static_assert(FindPtzMake(OF_PTZ_VICON)->lineKind == OF_LINE_VICON &&
              FindPtzMake(OF_PTZ_VICON)->linePin == OF_PIN_LINE_VICON);
// Two makes share the multi-drop line here, and the driver table's own constant for that line is
// held to the same number.
static_assert(FindPtzMake(OF_PTZ_DOPPLER)->lineKind == OF_LINE_MULTIDROP &&
              FindPtzMake(OF_PTZ_DOPPLER2)->lineKind == OF_LINE_MULTIDROP &&
              FindPtzMake(OF_PTZ_DOPPLER)->linePin == OF_PIN_LINE_MULTIDROP && kPtzMultiDropLine == OF_LINE_MULTIDROP);
static_assert(FindPtzMake(OF_PTZ_AMERICAN_DYNAMICS)->lineKind == OF_LINE_AMERICAN_DYNAMICS &&
              FindPtzMake(OF_PTZ_AMERICAN_DYNAMICS)->linePin == OF_PIN_LINE_AMERICAN_DYNAMICS);
static_assert(FindPtzMake(OF_PTZ_PELCO)->lineKind == OF_LINE_PELCO &&
              FindPtzMake(OF_PTZ_PELCO)->linePin == OF_PIN_LINE_PELCO);
// The block goes to the file as it stands and the makes' rows point into it by offset, so its size
// must match the driver table's.
static_assert(sizeof(COFDeviceCameraPTZ::m_addresses) == kPtzAddressBlockBytes);

// Decides which pins GetLineDevices follows. Types 5, 7 and 8 are answered here; 22, for example,
// is found through the Pelco row.
bool IsLinePin(DWORD type)
{
    // The lines that carry no camera make; the camera lines are the makes' rows.
    switch (type) {
    case OF_PIN_LINE_MULTIDROP:
    case OF_PIN_LINE_SELVIK_VM:
    case OF_PIN_LINE_SINGLE_KXS: return true;
    default: return FindPtzMakeOfPin(static_cast<int>(type)) != nullptr;
    }
}

const char* GetPinTypeText(DWORD type)
{
    // The pins of no camera make; a camera line's pin names itself in its make's row.
    switch (type) {
    case OF_PIN_VIDEO_IN: return "video <IN>";
    case OF_PIN_VIDEO_OUT: return "video <OUT>";
    case OF_PIN_RABBIT_CAMERA: return "link with <RABBIT CAMERA>";
    case OF_PIN_RABBIT: return "link with <RABBIT>";
    case OF_PIN_LINE_MULTIDROP: return "line <MULTI-DROP>";
    case OF_PIN_LINE_SELVIK_VM: return "line <SELVIK VM>";
    case OF_PIN_LINE_SINGLE_KXS: return "line <SINGLE KXS>";
    case OF_PIN_EMBEDDED_CAMERA: return "link with <EMBEDDED CAMERA>";
    case OF_PIN_KXS: return "link with <KXS>";
    case OF_PIN_SENSOR: return "link with <SENSOR>";
    case OF_PIN_CAMERA: return "link with <CAMERA>";
    case OF_PIN_DC_SENSOR: return "link with <DC SENSOR>";
    case OF_PIN_DC_INPUT: return "link with <DC INPUT>";
    default: break;
    }
    // Types 20 and 21 get this far as well. Without a row the result is an empty string, not null,
    // because AddPin prints it with %s.
    const KxPtzMake* make = FindPtzMakeOfPin(static_cast<int>(type));
    return make ? make->pinText : "";
}

// The smallest record is kMinBytes: twelve 4-byte values, the link count among them, and one byte
// for an empty name make 49.
void COFPin::Serialize(CKxArchive& ar)
{
    ar.Io(m_flagsA);
    ar.Io(m_flagsB);
    ar.Io(m_type);
    ar.Io(m_inputSet);
    ar.Io(m_peerType);
    ar.Io(m_ownerType);
    ar.Io(m_ownerIndex);
    ar.Io(m_position);
    ar.Io(m_name);
    ar.Io(m_maxLinks);
    ar.IoItems(m_links, ar.IoCount(m_links.size(), kLinkBytes), [&ar](OF_LINK& link) {
        ar.Io(link.type);
        ar.Io(link.index);
        ar.Io(link.pin);
    });
    ar.Io(m_number);
    ar.Io(m_extra);
}

// The index, the factory and the run-time pointers are not stored; the factory sets the first two
// again on loading. Two doubles, an empty name and a pin count give the 21 bytes of kMinBytes.
void COFDevice::Serialize(CKxArchive& ar)
{
    ar.Io(m_x);
    ar.Io(m_y);
    ar.Io(m_name);
    ar.IoItems(m_pins, ar.IoCount(m_pins.size(), COFPin::kMinBytes), [&ar](COFPin& pin) { pin.Serialize(ar); });
}

// The pointer leads into m_pins, so adding a pin may leave it dangling.
COFPin* COFDevice::GetPin(size_t position) { return position < m_pins.size() ? &m_pins[position] : nullptr; }

const COFPin* COFDevice::GetPin(size_t position) const
{
    return position < m_pins.size() ? &m_pins[position] : nullptr;
}

// The owner fields come from the device as it is now. CObjectFactory::AddDevice writes them again
// once the device has its final index, so pins may be added before that. The returned reference
// holds only until the next pin is added.
COFPin& COFDevice::AddPin(DWORD type, DWORD number, const std::string& name)
{
    COFPin pin;
    pin.m_type = type;
    pin.m_peerType = type;
    pin.m_ownerType = static_cast<DWORD>(GetType());
    pin.m_ownerIndex = static_cast<DWORD>(m_index);
    // The size before the push is the place the pin is about to take.
    pin.m_position = static_cast<DWORD>(m_pins.size());
    pin.m_number = number;
    if (name.empty()) {
        char buf[80];
        // Numbers count from 0 but are shown from 1: type 1 with number 0 becomes "video
        // <IN>(01)".
        std::snprintf(buf, sizeof buf, "%s(%02u)", GetPinTypeText(type), static_cast<unsigned>(number + 1));
        pin.m_name = buf;
    } else {
        pin.m_name = name;
    }
    m_pins.push_back(std::move(pin));
    return m_pins.back();
}

// Each Serialize is its record's fields in the setup file's order: the likeness is the file's.
void COFDeviceRabbit::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_param);
}

void COFDeviceSelvik::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_bytes);
    ar.Io(m_param);
}

DWORD COFDeviceSelvik::GetMatrixId() const
{
    // Bytes 01 02 00 00 give 0x0201, or 513. The fifth byte is stored but takes no part.
    return LoadLe32(m_bytes);
}

void COFDeviceSocket::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_lineKind);
    ar.Io(m_port);
    ar.Io(m_baud);
    ar.Io(m_multiDrop);
    ar.Io(m_selfTest);
}

void COFDeviceVideoIn::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_board);
    ar.Io(m_standard);
}

void COFDeviceSensor::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_hostAddress);
    // All six doubles of head 0 precede those of head 1. The part adds up to kPartBytes: 4 + 96 +
    // 4 + 80 + 8 + 4 = 196.
    ar.Io(m_placement[0]);
    ar.Io(m_placement[1]);
    ar.Io(m_aimByPlacement);
    ar.Io(m_tilt);
    ar.Io(m_panOffset);
    ar.Io(m_imageCount);
}

// The class gives m_headParams no initial value, so a new sensor gets its twelve numbers here, the
// same six twice.
COFDeviceKXS::COFDeviceKXS(CObjectFactory* factory)
    : COFDeviceSensor(factory), m_headParams{8, 160, 5400, 1, 1, 16, 8, 160, 5400, 1, 1, 16}
{
}

// Later calls return the same array; the device owns it and frees it with itself.
KXS_HZ_ARRAY* COFDeviceKXS::GetHiddenZones()
{
    if (!m_pHiddenZones)
        m_pHiddenZones = std::make_unique<KXS_HZ_ARRAY>();
    return m_pHiddenZones.get();
}

void COFDeviceKXS::Serialize(CKxArchive& ar)
{
    COFDeviceSensor::Serialize(ar);
    ar.Io(m_lineKind);
    ar.Io(m_address);
    ar.Io(m_heading);
    ar.Io(m_range);
    ar.Io(m_reserved);
    ar.Io(m_headParams);
    // A text takes at least one byte, which is the size the count is checked with.
    ar.IoItems(m_texts, ar.IoCount(m_texts.size(), 1), [&ar](std::string& text) { ar.Io(text); });
    m_border.Serialize(ar);
    ar.Io(m_reserved2);
}

void COFDeviceDryContacts::Serialize(CKxArchive& ar)
{
    COFDeviceSensor::Serialize(ar);
    ar.Io(m_templateIndex);
    ar.Io(m_pan);
    // This is the class's own single m_tilt, which hides the sensor's table of ten; the parent's
    // Serialize has already handled the table.
    ar.Io(m_tilt);
    ar.Io(m_zoom);
}

COFDeviceTQM::COFDeviceTQM(CObjectFactory* factory) : COFDeviceSensor(factory), m_params{2, 4, 400} {}

void COFDeviceTQM::Serialize(CKxArchive& ar)
{
    COFDeviceSensor::Serialize(ar);
    ar.Io(m_address);
    ar.Io(m_params);
    ar.Io(m_range);
    ar.Io(m_direction);
}

COFDeviceCameraPTZ::COFDeviceCameraPTZ(CObjectFactory* factory) : COFDevice(factory)
{
    // Neither table has an initial value in the class. Band i starts at 10 * i percent, so the ten
    // bands run from 0 to 90.
    for (int i = 0; i < 10; ++i)
        m_zoomTable[i] = m_zoomTable2[i] = 10.0 * i;
}

void COFDeviceCameraPTZ::Serialize(CKxArchive& ar)
{
    COFDevice::Serialize(ar);
    ar.Io(m_make);
    ar.Io(m_addresses);
    ar.Io(m_zoomTable);
    ar.Io(m_zoomTable2);
}

DWORD COFDeviceCameraPTZ::GetDwordAt(size_t offset) const
{
    // With 36 bytes in the block, 32 is the last offset that fits; 33 yields 0, which looks the
    // same as a stored zero.
    if (offset + 4 > sizeof m_addresses)
        return 0;
    return LoadLe32(m_addresses + offset);
}

void COFDeviceCameraPTZ::SetDwordAt(size_t offset, DWORD v)
{
    // A value that would not fit whole is dropped, so no part of it is written.
    if (offset + 4 > sizeof m_addresses)
        return;
    for (int i = 0; i < 4; ++i)
        m_addresses[offset + i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD COFDeviceCameraPTZ::GetAddress() const
{
    const KxPtzMake* make = FindPtzMake(static_cast<int>(m_make));
    if (!make)
        return 0;
    DWORD v = 0;
    // Starts from the highest byte: a two-byte field holding 34 12 gives 0x12, then 0x1234. The
    // row's field must lie inside the block, since the loop relies on it.
    for (int i = make->addressBytes - 1; i >= 0; --i)
        v = (v << 8) | m_addresses[make->addressAt + i];
    return v;
}

// Set m_make first, because it selects the field. Bits beyond the field's width are lost: 0x1234
// in a one-byte field leaves 0x34. An unknown make changes nothing.
void COFDeviceCameraPTZ::SetAddress(DWORD address)
{
    const KxPtzMake* make = FindPtzMake(static_cast<int>(m_make));
    if (!make)
        return;
    for (int i = 0; i < make->addressBytes; ++i)
        m_addresses[make->addressAt + i] = static_cast<BYTE>(address >> (8 * i));
}

void COFTemplateDC::Serialize(CKxArchive& ar)
{
    // The file has the count ahead of the two strings but the points after them, so it is taken
    // here and kept until IoItems.
    const size_t count = ar.IoCount(m_bits.size(), COFTemplateDCBit::kMinBytes);
    ar.Io(m_title);
    ar.Io(m_name);
    ar.IoItems(m_bits, count, [&ar](COFTemplateDCBit& bit) {
        ar.Io(bit.x);
        ar.Io(bit.y);
        ar.Io(bit.name);
    });
}

} // namespace OFNS
