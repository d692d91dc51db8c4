// Records of the KXS scanning sensor shared by the driver, its messages and the
// layers above: parameter records, hidden zones, calibration tables, targets.
#pragma once

#include "core/base/KxArray.h"
#include "core/geometry/KxGeometry.h"
#include "platform/WinTypes.h"

#include <array>
#include <cstddef>
#include <memory>

#pragma pack(push, 1)

struct KXS_PARAMETERS
{
    WORD wValues[6];
    BYTE bValue;
    BYTE bHead; // 0 master, 1 slave
};
static_assert(sizeof(KXS_PARAMETERS) == 14);

// Serial-number and address block.
struct KXS_SERIAL_BLOCK
{
    BYTE bHead;
    BYTE bLength; // 0 to 260
    BYTE data[260];
};
static_assert(sizeof(KXS_SERIAL_BLOCK) == 262);

struct KXS_CAMERA_PARAMETERS
{
    BYTE bParam1;
    WORD wParam2;
    BYTE bParam3;
    WORD wParam4;
};
static_assert(sizeof(KXS_CAMERA_PARAMETERS) == 6);

struct KXS_RELAY_PARAMETERS
{
    BYTE bParam1;
    BYTE bReserved;
    WORD wParam2;
};
static_assert(sizeof(KXS_RELAY_PARAMETERS) == 4);

struct KXS_WIDTH_TABLE
{
    BYTE bCount; // 0 to 16
    BYTE bReserved;
    WORD wValues[16];
};
static_assert(sizeof(KXS_WIDTH_TABLE) == 34);

// Zoom table and tilt table.
struct KXS_BYTE_TABLE
{
    BYTE bCount; // 0 to 10
    BYTE bValues[10];
};
static_assert(sizeof(KXS_BYTE_TABLE) == 11);

// Payload of event 155 and an element of a sensor's target list.
struct KXS_TARGET
{
    BYTE bHead; // 0 master, 1 slave, 111 a Doppler alarm
    BYTE bKind; // 0 normal, 4 wide
    BYTE reserved1[6];
    double dAngle;    // degrees
    double dDistance; // fraction of the range
    int nWidth;
    BYTE reserved2[4];
};
static_assert(sizeof(KXS_TARGET) == 32);
static_assert(offsetof(KXS_TARGET, dAngle) == 8 && offsetof(KXS_TARGET, nWidth) == 24);

#pragma pack(pop)

// Internal codes of the KXS requests: the driver's posters and the messages to its
// net device use the same numbers. Namespace scope so both classes bring them in
// with `using enum`; the wire commands (namespace KXS) are other numbers.
namespace kxs_codes {
enum KxsCommand : int {
    CMD_GET_PARAMETERS = 18,
    CMD_SET_PARAMETERS = 19,
    CMD_SEND_BOARD_DATA = 20,
    CMD_RESET = 21,
    CMD_RESTART = 22,
    CMD_QUIT = 23,
    CMD_DETECTOR = 24,
    CMD_GET_FILE = 25,
    CMD_BORDER = 26,
    CMD_FULL_BORDER = 27,
    CMD_SET_COMM_BAUDRATE = 28,
    CMD_GET_SOFTWARE_VERSION = 29,
    CMD_FULL_RESET = 30,
    CMD_GET_SERIAL_NUMBER = 31,
    CMD_SET_SERIAL_NUMBER = 32,
    CMD_GET_CAMERA_PARAMETERS = 33,
    CMD_SET_CAMERA_PARAMETERS = 34,
    CMD_GET_RELAY_PARAMETERS = 35,
    CMD_SET_RELAY_PARAMETERS = 36,
    CMD_FS_COMMAND = 37,
    CMD_SET_ADDRESS = 38,
    CMD_GET_WIDTH_TABLE = 39,
    CMD_SET_WIDTH_TABLE = 40,
    CMD_GET_VOLTAGE_PARAMETERS = 41,
    CMD_SET_VOLTAGE_PARAMETERS = 42,
    CMD_GET_HZ_DATA = 43,
    CMD_SET_HZ_DATA = 44,
    CMD_GET_CALIBRATION_TABLE = 45,
    CMD_SET_CALIBRATION_TABLE = 46,
    CMD_GET_LRF_DISABLE = 47,
    CMD_SET_LRF_DISABLE = 48,
    CMD_GET_ZOOM_TABLE = 49,
    CMD_SET_ZOOM_TABLE = 50,
    CMD_GET_TILT_TABLE = 51,
    CMD_SET_TILT_TABLE = 52,
};
} // namespace kxs_codes
using kxs_codes::KxsCommand;

inline constexpr int KXS_RAYS = 360;
inline constexpr int KXS_ZONES = 32;

// One interval of a ray that lies inside a hidden zone.
struct KXS_HZ_LINE
{
    BYTE bZone = 0;
    double dStart = 0.0;
    double dEnd = 0.0;
};

using KXS_HZ_RAY = CKxArray<KXS_HZ_LINE, KXS_HZ_LINE&>;

// The 360 one-degree rays of a hidden-zone set. Nearly every sensor's rays are all
// empty, so they take no storage until a ray is written: reading through a const
// reference never makes it, writing through a non-const one makes all 360.
class KXS_HZ_RAYS
{
public:
    using Block = std::array<KXS_HZ_RAY, KXS_RAYS>;

    KXS_HZ_RAYS() = default;
    KXS_HZ_RAYS(const KXS_HZ_RAYS& other) { *this = other; }
    KXS_HZ_RAYS& operator=(const KXS_HZ_RAYS& other);

    // Ray i of 0 to 359, empty while nothing is stored.
    const KXS_HZ_RAY& operator[](int i) const { return Rays()[static_cast<size_t>(i)]; }
    KXS_HZ_RAY& operator[](int i) { return Stored()[static_cast<size_t>(i)]; }
    // Read only: a walk over the rays never stores them.
    const KXS_HZ_RAY* begin() const { return Rays().data(); }
    const KXS_HZ_RAY* end() const { return Rays().data() + KXS_RAYS; }

    // Drops every line and the storage with them.
    void Clear() { m_block.reset(); }
    bool IsStored() const { return m_block != nullptr; }

private:
    const Block& Rays() const;
    Block& Stored();

    std::unique_ptr<Block> m_block;
};

class KXS_HZ_POLYGON : public CKxDPolygon
{
public:
    KXS_HZ_POLYGON() = default;
    KXS_HZ_POLYGON(const KXS_HZ_POLYGON& other) : CKxDPolygon(other), nZone(other.nZone) {}
    KXS_HZ_POLYGON& operator=(const KXS_HZ_POLYGON& other)
    {
        if (this != &other) {
            CKxDPolygon::operator=(other);
            nZone = other.nZone;
        }
        return *this;
    }
    ~KXS_HZ_POLYGON() override = default;

    int nZone = 0;
};

// The complete hidden-zone data of one sensor: polygons, 360 one-degree rays,
// whether the rays belong to the polygons, and the zones in force.
class KXS_HZ_ARRAY : public CKxDPolyPolygon<KXS_HZ_POLYGON>
{
public:
    KXS_HZ_ARRAY();
    KXS_HZ_ARRAY(const KXS_HZ_ARRAY& other);
    KXS_HZ_ARRAY& operator=(const KXS_HZ_ARRAY& other);
    ~KXS_HZ_ARRAY() override;

    // Removes every polygon and every ray line (flags stay).
    void Empty();
    int LineCount() const;
    int PointCount() const;

    // Rebuilds the rays from the polygons; 1.
    int BuildRays();

    KXS_HZ_RAYS rays;
    int nRaysValid = 0;
    int nZoneFlags[KXS_ZONES] = {};
};

struct KXS_CALIBRATION_ITEM
{
    double dValue0 = 0.0;
    double dValue1 = 0.0;
};

class KXS_CALIBRATION_TABLE : public CKxArray<KXS_CALIBRATION_ITEM, KXS_CALIBRATION_ITEM&>
{
public:
    KXS_CALIBRATION_TABLE() = default;
    KXS_CALIBRATION_TABLE(const KXS_CALIBRATION_TABLE& other)
        : CKxArray<KXS_CALIBRATION_ITEM, KXS_CALIBRATION_ITEM&>(other), nIndex(other.nIndex)
    {
    }
    KXS_CALIBRATION_TABLE& operator=(const KXS_CALIBRATION_TABLE& other)
    {
        if (this != &other) {
            Copy(other);
            nIndex = other.nIndex;
        }
        return *this;
    }
    ~KXS_CALIBRATION_TABLE() override = default;

    int nIndex = 0; // 0 master head, 1 slave head
};
