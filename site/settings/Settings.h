// The console's own options: binary values under one settings key of the registry
// store, and the 432-byte option record "SETTINGS" held by the site model.
#pragma once

#include "platform/Registry.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A font as the record stores it (60 bytes); the Options dialog turns it into a QFont.
struct LOGFONTA
{
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

inline constexpr size_t kLogFontSize = 60;
inline constexpr BYTE OEM_CHARSET = 255;

// The option record. In memory it is a plain struct; stored it is always the
// 432-byte little-endian image that SettingsEncode writes (offsets in Settings.cpp).
struct SETTINGS_DATA
{
    LOGFONTA fontVideo;        // video captions
    LOGFONTA fontEvents;       // event list
    COLORREF colorVideo;       // video caption colour
    BOOL alarmEnabled;         // external alarm output
    char alarmPort[260];       // its port name ("COMn"), NUL-terminated
    BOOL alarmRts;             // RTS line used
    BOOL alarmRtsInverted;     // RTS normally closed
    BOOL alarmDtr;             // DTR line used
    BOOL alarmDtrInverted;     // DTR normally closed
    DWORD reserved1;
    double captureZoom;        // capture zoom scale, 0 to 1.0
    int reportDays;            // report storage days, 0 keeps everything
    BOOL kxsAutoReset;         // KXS auto reset
    int autoResetMinutes;
    DWORD reserved2;

    SETTINGS_DATA(); // the record's defaults
};

inline constexpr size_t kSettingsDataSize = 432;

// The defaults of one font of the record: -16, -4, weight 400, OEM set, "Courier New".
LOGFONTA DefaultLogFont();

// The stored image of the record.
void SettingsEncode(const SETTINGS_DATA& data, BYTE out[kSettingsDataSize]);
// Reads a stored image into data. A shorter image overwrites only the first bytes of
// the record (the rest keeps data's values); a longer one is refused (false, data
// unchanged). Text fields always end in a NUL afterwards; values that cannot be right
// (a zoom that is not a number or out of 0 to 1, negative days or minutes) are brought
// into range.
bool SettingsDecode(const void* bytes, size_t size, SETTINGS_DATA& data);

// Names of the stored values and their defaults.
namespace settings {
inline constexpr const char* kKeyName = "Tarnvel\\OVRA";
inline constexpr const char* kSettings = "SETTINGS";
inline constexpr const char* kIrisDayHour = "IRIS_DAY_HOUR";
inline constexpr const char* kIrisDayMinute = "IRIS_DAY_MINUTE";
inline constexpr const char* kIrisDayValue = "IRIS_DAY_VALUE";
inline constexpr const char* kIrisNightHour = "IRIS_NIGHT_HOUR";
inline constexpr const char* kIrisNightMinute = "IRIS_NIGHT_MINUTE";
inline constexpr const char* kIrisNightValue = "IRIS_NIGHT_VALUE";
inline constexpr const char* kVideoFps = "VIDEO_FPS";
inline constexpr const char* kVideoStandard = "VIDEO_STANDART"; // stored name, spelt so
inline constexpr int kVideoFpsDefault = 3;
inline constexpr int kVideoStandardDefault = 0;
} // namespace settings

// The day and night iris switch of the PTZ cameras.
struct IRIS_SETTINGS
{
    int dayHour = 7;
    int dayMinute = 0;
    double dayValue = 0.4;
    int nightHour = 19;
    int nightMinute = 0;
    double nightValue = 1.0;
};

// One pane of the main dialog: fractions of its client area, and whether it shows.
struct CONTROL_LAYOUT
{
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    BOOL visible = 0;
};

inline constexpr int kControlPaneCount = 9;
// The panes in record order, with their default layout.
struct CONTROL_PANE
{
    const char* name;
    CONTROL_LAYOUT layout;
};
extern const CONTROL_PANE kControlPanes[kControlPaneCount];
// The order in which the layout values are read and written.
extern const int kControlPaneStoreOrder[kControlPaneCount];

class CSettings
{
public:
    // The store file in the config folder ("registry.dat").
    CSettings();
    // Another store file (tests, tools).
    explicit CSettings(std::string storePath);
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Closes an open key, then opens "Software\" + name; FALSE (logged) when the
    // store's folder cannot be used, so every read fails and every write is dropped.
    BOOL Create(const char* name);
    void Close();
    BOOL IsOpen() const { return m_open; }
    const std::string& GetKey() const { return m_key; }
    std::string GetStorePath() const;

    // A stored value larger than size fails and leaves the buffer untouched; a shorter
    // one fills only its first bytes.
    BOOL Read(const char* name, void* buffer, size_t size);
    // Failures are logged.
    BOOL Write(const char* name, const void* data, size_t size);

    // 4, 8 and 32 bytes, little-endian. On a failed read the value is unchanged.
    BOOL ReadInt(const char* name, int* value);
    BOOL WriteInt(const char* name, int value);
    BOOL ReadDouble(const char* name, double* value);
    BOOL WriteDouble(const char* name, double value);
    // Four doubles: left, right, top, bottom.
    BOOL ReadRect(const char* name, double* rect4);
    BOOL WriteRect(const char* name, const double* rect4);

    // The record as "SETTINGS"; a missing value keeps data as it is.
    BOOL ReadSettings(SETTINGS_DATA& data);
    BOOL WriteSettings(const SETTINGS_DATA& data);
    // The six IRIS values; each missing one keeps its current value.
    void ReadIris(IRIS_SETTINGS& iris);
    BOOL WriteIris(const IRIS_SETTINGS& iris);
    // "CONTROL_" + pane and "CONTROL_" + pane + "_VISIBLE" for the nine panes; layouts
    // are indexed in record order.
    void ReadLayout(CONTROL_LAYOUT layouts[kControlPaneCount]);
    BOOL WriteLayout(const CONTROL_LAYOUT layouts[kControlPaneCount]);

private:
    std::string m_path; // empty: the default store file, resolved at Create
    std::unique_ptr<plat::RegistryStore> m_store;
    std::string m_key;
    bool m_open = false;
};
