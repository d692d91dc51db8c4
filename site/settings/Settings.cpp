// The stored image of SETTINGS_DATA, little-endian, offsets in bytes:
//     0  60  video caption font        60  60  event-list font
//   (each font: height 0, width 4, escapement 8, orientation 12, weight 16, italic 20,
//    underline 21, strike-out 22, charset 23, out precision 24, clip precision 25,
//    quality 26, pitch and family 27, face 28..59)
//   120   4  caption colour           124   4  external alarm enabled
//   128 260  port name                388   4  RTS used      392  4  RTS inverted
//   396   4  DTR used                 400   4  DTR inverted  404  4  reserved
//   408   8  capture zoom (double)    416   4  report days   420  4  KXS auto reset
//   424   4  auto-reset minutes       428   4  reserved                 total 432
#include "site/settings/Settings.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// These positions are the stored format: moving one makes records already saved decode into the
// wrong fields. The enum is unscoped with size_t beneath it, so a member can be added to a byte
// pointer without a cast.
enum : size_t {
    kOffFontVideo = 0,
    kOffFontEvents = 60,
    kOffColor = 120,
    kOffAlarmEnabled = 124,
    kOffPort = 128,
    kOffRts = 388,
    kOffRtsInv = 392,
    kOffDtr = 396,
    kOffDtrInv = 400,
    kOffReserved1 = 404,
    kOffZoom = 408,
    kOffDays = 416,
    kOffAutoReset = 420,
    kOffMinutes = 424,
    kOffReserved2 = 428,
};
// Ties the table to the declared record size: 428 + 4 = 432. Changing only one of the two stops
// the build.
static_assert(kOffReserved2 + 4 == kSettingsDataSize);
// 128 + 260 = 388, so resizing alarmPort without moving the fields after it fails to build instead
// of letting the port text run into the RTS flag.
static_assert(kOffPort + sizeof(SETTINGS_DATA::alarmPort) == kOffRts);

// Shifting the value instead of copying its memory fixes the byte order whatever the machine's
// own: 0x332211 becomes 11 22 33 00.
void PutU32(BYTE* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}
uint32_t GetU32(const BYTE* p)
{
    // Each byte is widened before its shift. A BYTE would otherwise promote to signed int, and one
    // of 0x80 or more does not fit there once shifted by 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}
// The cast to unsigned keeps the two's complement bits: -16 is 0xFFFFFFF0 and is stored as F0 FF
// FF FF.
void PutI32(BYTE* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
int32_t GetI32(const BYTE* p) { return static_cast<int32_t>(GetU32(p)); }
void PutF64(BYTE* p, double v)
{
    uint64_t u = 0;
    // memcpy takes the double's bits without breaking the aliasing rules. The low half is stored
    // first, so 1.0 (0x3FF0000000000000) ends in the bytes F0 3F.
    std::memcpy(&u, &v, 8);
    PutU32(p, static_cast<uint32_t>(u));
    PutU32(p + 4, static_cast<uint32_t>(u >> 32));
}
double GetF64(const BYTE* p)
{
    const uint64_t u = static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
    double v = 0;
    std::memcpy(&v, &u, 8);
    return v;
}

// Needs 60 writable bytes at p: 28 for the numbers and 32 for the face name. GetFont reads the
// same positions, so the two have to change together.
void PutFont(BYTE* p, const LOGFONTA& f)
{
    PutI32(p + 0, f.lfHeight);
    PutI32(p + 4, f.lfWidth);
    PutI32(p + 8, f.lfEscapement);
    PutI32(p + 12, f.lfOrientation);
    PutI32(p + 16, f.lfWeight);
    p[20] = f.lfItalic;
    p[21] = f.lfUnderline;
    p[22] = f.lfStrikeOut;
    p[23] = f.lfCharSet;
    p[24] = f.lfOutPrecision;
    p[25] = f.lfClipPrecision;
    p[26] = f.lfQuality;
    p[27] = f.lfPitchAndFamily;
    std::memcpy(p + 28, f.lfFaceName, sizeof f.lfFaceName);
}

void GetFont(const BYTE* p, LOGFONTA& f)
{
    f.lfHeight = GetI32(p + 0);
    f.lfWidth = GetI32(p + 4);
    f.lfEscapement = GetI32(p + 8);
    f.lfOrientation = GetI32(p + 12);
    f.lfWeight = GetI32(p + 16);
    f.lfItalic = p[20];
    f.lfUnderline = p[21];
    f.lfStrikeOut = p[22];
    f.lfCharSet = p[23];
    f.lfOutPrecision = p[24];
    f.lfClipPrecision = p[25];
    f.lfQuality = p[26];
    f.lfPitchAndFamily = p[27];
    std::memcpy(f.lfFaceName, p + 28, sizeof f.lfFaceName);
    f.lfFaceName[sizeof f.lfFaceName - 1] = '\0'; // stored bytes may lack it
}

// Reads a stored scalar over the current value's image, so that a shorter stored
// value changes only its first bytes, as the registry's query does.
template <size_t N>
bool ReadOver(CSettings& s, const char* name, BYTE (&image)[N])
{
    // N is deduced from the caller's array, so the size passed on cannot differ from the buffer
    // behind it.
    return s.Read(name, image, N) != FALSE;
}

} // namespace

// Fields not set here keep the zeros of LOGFONTA's member initialisers.
LOGFONTA DefaultLogFont()
{
    LOGFONTA f;
    f.lfHeight = -16;
    f.lfWidth = -4;
    f.lfWeight = 400;
    f.lfCharSet = OEM_CHARSET;
    // Copies at most 31 characters; the 32nd byte is still zero from its initialiser, so the name
    // ends in a NUL.
    std::strncpy(f.lfFaceName, "Courier New", sizeof f.lfFaceName - 1);
    return f;
}

// Unlike LOGFONTA, the record's own scalars have no member initialisers, so one left out of this
// list would start with an indeterminate value. A new field also needs an offset and a line in
// both SettingsEncode and SettingsDecode. The caption colour holds red in its low byte, so
// 0x0000FF is pure red.
SETTINGS_DATA::SETTINGS_DATA()
    : fontVideo(DefaultLogFont())
    , fontEvents(DefaultLogFont())
    , colorVideo(0x0000FF)
    , alarmEnabled(0)
    , alarmPort{}
    , alarmRts(0)
    , alarmRtsInverted(0)
    , alarmDtr(0)
    , alarmDtrInverted(0)
    , reserved1(0)
    , captureZoom(1.0)
    , reportDays(0)
    , kxsAutoReset(0)
    , autoResetMinutes(0)
    , reserved2(0)
{
}

// Stores the numbers as they stand, with no range checks. Those belong to SettingsDecode, so a
// zoom of 1.5 is written unchanged and becomes 1.0 when it is read back.
void SettingsEncode(const SETTINGS_DATA& d, BYTE out[kSettingsDataSize])
{
    std::memset(out, 0, kSettingsDataSize);
    PutFont(out + kOffFontVideo, d.fontVideo);
    PutFont(out + kOffFontEvents, d.fontEvents);
    PutU32(out + kOffColor, d.colorVideo);
    PutI32(out + kOffAlarmEnabled, d.alarmEnabled);
    std::memcpy(out + kOffPort, d.alarmPort, sizeof d.alarmPort);
    // Byte 387 is forced to zero, so a port name filling all 260 characters loses its last one and
    // the stored text still ends.
    out[kOffPort + sizeof d.alarmPort - 1] = 0;
    PutI32(out + kOffRts, d.alarmRts);
    PutI32(out + kOffRtsInv, d.alarmRtsInverted);
    PutI32(out + kOffDtr, d.alarmDtr);
    PutI32(out + kOffDtrInv, d.alarmDtrInverted);
    PutU32(out + kOffReserved1, d.reserved1);
    PutF64(out + kOffZoom, d.captureZoom);
    PutI32(out + kOffDays, d.reportDays);
    PutI32(out + kOffAutoReset, d.kxsAutoReset);
    PutI32(out + kOffMinutes, d.autoResetMinutes);
    PutU32(out + kOffReserved2, d.reserved2);
}

bool SettingsDecode(const void* bytes, size_t size, SETTINGS_DATA& d)
{
    // An empty image is accepted even with a null pointer; the record then keeps its values, apart
    // from those the range checks below adjust.
    if (size > kSettingsDataSize || (bytes == nullptr && size != 0))
        return false;
    BYTE image[kSettingsDataSize];
    // The current record is laid down first and the stored bytes go over its start. With 120
    // stored bytes both fonts are replaced, while the colour and everything after it come from d.
    // A cut in the middle of a field mixes old and new bytes.
    SettingsEncode(d, image);
    if (size != 0)
        std::memcpy(image, bytes, size);

    // Fields are gathered in a separate record and assigned to d in one step at the end, so d is
    // not seen half decoded.
    SETTINGS_DATA r;
    GetFont(image + kOffFontVideo, r.fontVideo);
    GetFont(image + kOffFontEvents, r.fontEvents);
    r.colorVideo = GetU32(image + kOffColor);
    r.alarmEnabled = GetI32(image + kOffAlarmEnabled);
    std::memcpy(r.alarmPort, image + kOffPort, sizeof r.alarmPort);
    r.alarmPort[sizeof r.alarmPort - 1] = '\0';
    r.alarmRts = GetI32(image + kOffRts);
    r.alarmRtsInverted = GetI32(image + kOffRtsInv);
    r.alarmDtr = GetI32(image + kOffDtr);
    r.alarmDtrInverted = GetI32(image + kOffDtrInv);
    r.reserved1 = GetU32(image + kOffReserved1);
    r.captureZoom = GetF64(image + kOffZoom);
    // NaN has to be tested first: it compares false with both 0.0 and 1.0, so the two range checks
    // would let it through.
    if (std::isnan(r.captureZoom))
        r.captureZoom = 1.0;
    else if (r.captureZoom < 0.0)
        r.captureZoom = 0.0;
    else if (r.captureZoom > 1.0)
        r.captureZoom = 1.0;
    r.reportDays = GetI32(image + kOffDays);
    if (r.reportDays < 0)
        r.reportDays = 0; // keeps everything rather than purging on a damaged value
    r.kxsAutoReset = GetI32(image + kOffAutoReset);
    r.autoResetMinutes = GetI32(image + kOffMinutes);
    if (r.autoResetMinutes < 0)
        r.autoResetMinutes = 0;
    r.reserved2 = GetU32(image + kOffReserved2);
    d = r;
    return true;
}

// A pane's index here is its index in every layouts array, and its name is part of the stored
// value's name, so renaming one loses its saved layout. The fractions run left, right, top,
// bottom: WHOLE_MAP spans 0 to 0.25 across and 0.063 to 0.35 down, directly below TOOLBAR, which
// ends at 0.063.
const CONTROL_PANE kControlPanes[kControlPaneCount] = {
    {"SENSOR_PROPERTY", {0.35, 0.5, 0.8, 1.0, 1}},
    {"WHOLE_MAP", {0.0, 0.25, 0.063, 0.35, 1}},
    {"ZOOM_MAP", {0.25, 0.5, 0.0, 0.35, 1}},
    {"EVENT_LIST", {0.0, 0.35, 0.8, 1.0, 1}},
    {"TROUBLE_LIST", {0.0, 0.5, 0.35, 0.8, 1}},
    {"VIDEO_MAIN", {0.5, 1.0, 0.0, 0.6, 1}},
    {"VIDEO_NAVIGATE", {0.5, 1.0, 0.6, 0.8, 1}},
    {"VIDEO_LIST", {0.5, 1.0, 0.8, 1.0, 1}},
    {"TOOLBAR", {0.0, 0.25, 0.0, 0.063, 1}},
};

// VIDEO_MAIN, VIDEO_NAVIGATE, VIDEO_LIST, WHOLE_MAP, ZOOM_MAP, TROUBLE_LIST, EVENT_LIST,
// SENSOR_PROPERTY, TOOLBAR.
const int kControlPaneStoreOrder[kControlPaneCount] = {5, 6, 7, 1, 2, 4, 3, 0, 8};

CSettings::CSettings() = default;

CSettings::CSettings(std::string storePath)
    : m_path(std::move(storePath))
{
}

CSettings::~CSettings()
{
    Close();
}

void CSettings::Close()
{
    // Every write already replaced the file whole, so there is nothing left to flush.
    m_open = false;
    // The store object is kept, so a later Create can open another key in the same file.
    m_key.clear();
}

std::string CSettings::GetStorePath() const
{
    // Before the first Create this is the path given to the constructor, which is empty for the
    // default store; afterwards it is the path the store resolved.
    return m_store ? m_store->Path() : m_path;
}

BOOL CSettings::Create(const char* name)
{
    // Closing first means a Create that fails leaves no key open, even if one was open before the
    // call.
    Close();
    if (name == nullptr || *name == '\0') {
        CKxLogger::Log(0, KX_ERROR, this, "CSettings::Create", "RegCreateKey failed");
        return FALSE;
    }
    // Built once and kept. m_open becomes true only after this point, which is what lets Read and
    // Write use m_store without a null check.
    if (!m_store)
        m_store = std::make_unique<plat::RegistryStore>(m_path);
    const std::string dir = plat::ParentDir(m_store->Path());
    // The folder is checked now, so an unusable location shows up when the key is opened and not
    // at the first write.
    if (!plat::MakeDirs(dir) || !plat::IsDirWritable(dir)) {
        CKxLogger::Log(0, KX_ERROR, this, "CSettings::Create", "RegCreateKey failed");
        CKxLogger::Log(0, KX_ERROR, this, "CSettings::Create", "Folder %s cannot be written", dir.c_str());
        return FALSE;
    }
    m_key = std::string("Software\\") + name;
    m_open = true;
    CKxLogger::Log(4, KX_INFO, this, "CSettings::Create", "Succeeded");
    return TRUE;
}

BOOL CSettings::Read(const char* name, void* buffer, size_t size)
{
    // Testing m_open before anything else protects the use of m_store, which is null until Create
    // has got far enough to build it.
    if (!m_open || name == nullptr || buffer == nullptr || size == 0)
        return FALSE;
    return m_store->Read(m_key, name, buffer, size) ? TRUE : FALSE;
}

BOOL CSettings::Write(const char* name, const void* data, size_t size)
{
    if (!m_open || name == nullptr || data == nullptr || size == 0)
        return FALSE;
    // Only a failure in the store is logged. A closed key or a bad argument returns above without
    // a message, so a console running without its store does not fill the log.
    if (!m_store->Write(m_key, name, data, size)) {
        CKxLogger::Log(0, KX_ERROR, this, "CSettings::Write", "Value %s not written to %s", name,
                       m_store->Path().c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL CSettings::ReadInt(const char* name, int* value)
{
    if (value == nullptr)
        return FALSE;
    BYTE image[4];
    // Starting from the current value decides what a short stored value does: the bytes 34 12 read
    // over 0x7F000000 give 0x7F001234.
    PutI32(image, *value);
    if (!ReadOver(*this, name, image))
        return FALSE;
    *value = GetI32(image);
    return TRUE;
}

BOOL CSettings::WriteInt(const char* name, int value)
{
    BYTE image[4];
    PutI32(image, value);
    return Write(name, image, sizeof image);
}

BOOL CSettings::ReadDouble(const char* name, double* value)
{
    if (value == nullptr)
        return FALSE;
    BYTE image[8];
    PutF64(image, *value);
    if (!ReadOver(*this, name, image))
        return FALSE;
    *value = GetF64(image);
    return TRUE;
}

BOOL CSettings::WriteDouble(const char* name, double value)
{
    BYTE image[8];
    PutF64(image, value);
    return Write(name, image, sizeof image);
}

BOOL CSettings::ReadRect(const char* name, double* rect4)
{
    if (rect4 == nullptr)
        return FALSE;
    BYTE image[32];
    // All four sides go into the image first, so a stored value of only 8 bytes replaces left and
    // keeps right, top and bottom.
    for (int i = 0; i < 4; ++i)
        PutF64(image + 8 * i, rect4[i]);
    if (!ReadOver(*this, name, image))
        return FALSE;
    for (int i = 0; i < 4; ++i)
        rect4[i] = GetF64(image + 8 * i);
    return TRUE;
}

BOOL CSettings::WriteRect(const char* name, const double* rect4)
{
    if (rect4 == nullptr)
        return FALSE;
    BYTE image[32];
    for (int i = 0; i < 4; ++i)
        PutF64(image + 8 * i, rect4[i]);
    return Write(name, image, sizeof image);
}

BOOL CSettings::ReadSettings(SETTINGS_DATA& data)
{
    BYTE image[kSettingsDataSize];
    // The image starts as the current record, so a shorter stored one changes only its front.
    // SettingsDecode then gets all 432 bytes and applies the range checks. If the read fails, the
    // image is dropped and data is untouched.
    SettingsEncode(data, image);
    if (!ReadOver(*this, settings::kSettings, image))
        return FALSE;
    return SettingsDecode(image, sizeof image, data) ? TRUE : FALSE;
}

BOOL CSettings::WriteSettings(const SETTINGS_DATA& data)
{
    BYTE image[kSettingsDataSize];
    SettingsEncode(data, image);
    return Write(settings::kSettings, image, sizeof image);
}

// The results can be ignored because a failed read leaves its field alone; a caller passing a
// fresh IRIS_SETTINGS ends up with defaults wherever nothing is stored.
void CSettings::ReadIris(IRIS_SETTINGS& iris)
{
    ReadInt(settings::kIrisDayHour, &iris.dayHour);
    ReadInt(settings::kIrisDayMinute, &iris.dayMinute);
    ReadDouble(settings::kIrisDayValue, &iris.dayValue);
    ReadInt(settings::kIrisNightHour, &iris.nightHour);
    ReadInt(settings::kIrisNightMinute, &iris.nightMinute);
    ReadDouble(settings::kIrisNightValue, &iris.nightValue);
}

BOOL CSettings::WriteIris(const IRIS_SETTINGS& iris)
{
    // Every value is written even after a failure, so one bad write loses no other.
    BOOL ok = WriteInt(settings::kIrisDayHour, iris.dayHour);
    // The write calls return exactly TRUE or FALSE, so the bitwise form holds the combined result.
    // With && a first failure would skip the calls after it.
    ok &= WriteInt(settings::kIrisDayMinute, iris.dayMinute);
    ok &= WriteDouble(settings::kIrisDayValue, iris.dayValue);
    ok &= WriteInt(settings::kIrisNightHour, iris.nightHour);
    ok &= WriteInt(settings::kIrisNightMinute, iris.nightMinute);
    ok &= WriteDouble(settings::kIrisNightValue, iris.nightValue);
    return ok;
}

// The caller must fill all nine layouts beforehand, usually from kControlPanes, since a value that
// cannot be read leaves its part as it was.
void CSettings::ReadLayout(CONTROL_LAYOUT layouts[kControlPaneCount])
{
    for (int k = 0; k < kControlPaneCount; ++k) {
        // k walks the store order and i is the pane's record index: k = 0 gives i = 5, so
        // VIDEO_MAIN is handled first.
        const int i = kControlPaneStoreOrder[k];
        // The order left, right, top, bottom is the stored one and must match WriteLayout, or a
        // saved pane comes back with its sides swapped.
        double r[4] = {layouts[i].left, layouts[i].right, layouts[i].top, layouts[i].bottom};
        if (ReadRect((std::string("CONTROL_") + kControlPanes[i].name).c_str(), r)) {
            layouts[i].left = r[0];
            layouts[i].right = r[1];
            layouts[i].top = r[2];
            layouts[i].bottom = r[3];
        }
    }
    // Visibility is a separate value, so a pane can have a stored rectangle and still keep its
    // default visibility, or the other way round.
    for (int k = 0; k < kControlPaneCount; ++k) {
        const int i = kControlPaneStoreOrder[k];
        ReadInt((std::string("CONTROL_") + kControlPanes[i].name + "_VISIBLE").c_str(), &layouts[i].visible);
    }
}

BOOL CSettings::WriteLayout(const CONTROL_LAYOUT layouts[kControlPaneCount])
{
    BOOL ok = TRUE;
    for (int k = 0; k < kControlPaneCount; ++k) {
        const int i = kControlPaneStoreOrder[k];
        // Copied side by side into an array, because the stored value is four packed doubles
        // without the visible flag that follows them in the struct.
        const double r[4] = {layouts[i].left, layouts[i].right, layouts[i].top, layouts[i].bottom};
        ok &= WriteRect((std::string("CONTROL_") + kControlPanes[i].name).c_str(), r);
    }
    for (int k = 0; k < kControlPaneCount; ++k) {
        const int i = kControlPaneStoreOrder[k];
        ok &= WriteInt((std::string("CONTROL_") + kControlPanes[i].name + "_VISIBLE").c_str(), layouts[i].visible);
    }
    return ok;
}
