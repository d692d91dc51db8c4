/*
 * Checks the settings record and its store at two levels. The SettingsRecord tests work in memory:
 * they encode a record, inspect or damage bytes at literal offsets and decode it again. The
 * StoreFixture tests run CSettings on a file in a temporary folder and often open a second
 * RegistryStore on the same path, to see the stored bytes or plant values of the wrong size.
 * Literal offsets and sizes are deliberate, so a change of format fails here even if encoder and
 * decoder still agree.
 */
#include "site/settings/Settings.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

KX_BUILD_STAMP();

namespace {

// Spelt out in full instead of being built from settings::kKeyName, so a change to the prefix or
// the name is noticed.
const std::string kKey = "Software\\Tarnvel\\OVRA";

// Decodes bytes separately from Settings.cpp, whose helpers are private to it; a byte-order
// mistake there cannot cancel itself out here.
uint32_t U32At(const BYTE* p, size_t off)
{
    return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8)
           | (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}

double F64At(const BYTE* p, size_t off)
{
    const uint64_t u = static_cast<uint64_t>(U32At(p, off)) | (static_cast<uint64_t>(U32At(p, off + 4)) << 32);
    double d = 0;
    std::memcpy(&d, &u, 8);
    return d;
}

// Each test gets its own folder and so starts with no store file. dir must stay declared before
// path, because members are initialised in that order and path is built from dir.
struct StoreFixture : ::testing::Test
{
    plat::TempDir dir;
    std::string path = plat::JoinPath(dir.Path(), "registry.dat");
};

} // namespace

TEST(SettingsRecord, DefaultsSitAtTheirOffsets)
{
    SETTINGS_DATA d;
    BYTE img[kSettingsDataSize];
    SettingsEncode(d, img);
    // Both fonts share one layout, so the same checks run from base 0 and base 60; the second
    // font's weight, for example, is at 60 + 16 = 76.
    for (size_t font : {size_t{0}, size_t{60}}) {
        EXPECT_EQ(static_cast<int32_t>(U32At(img, font + 0)), -16);
        EXPECT_EQ(static_cast<int32_t>(U32At(img, font + 4)), -4);
        EXPECT_EQ(U32At(img, font + 16), 400u);
        EXPECT_EQ(img[font + 23], 255);
        EXPECT_STREQ(reinterpret_cast<const char*>(img + font + 28), "Courier New");
        // The last byte of the 32-byte face name, 28 + 31 = 59 from the font's start.
        EXPECT_EQ(img[font + 59], 0);
    }
    EXPECT_EQ(U32At(img, 120), 0x0000FFu);
    EXPECT_EQ(F64At(img, 408), 1.0);
    // For the port at 128 this looks at the first four characters only, enough to show that the
    // text is empty.
    for (size_t off : {124, 128, 388, 392, 396, 400, 404, 416, 420, 424, 428})
        EXPECT_EQ(U32At(img, off), 0u) << off;
}

TEST(SettingsRecord, EveryFieldAtItsOffset)
{
    SETTINGS_DATA d;
    d.fontVideo.lfHeight = -20;
    d.fontVideo.lfItalic = 1;
    d.fontVideo.lfPitchAndFamily = 0x31;
    std::strcpy(d.fontEvents.lfFaceName, "DejaVu Sans");
    d.fontEvents.lfWeight = 700;
    // The three parts differ, so a swap of red and blue would show: the value is 0x332211, with
    // red in the lowest byte.
    d.colorVideo = RGBColor(0x11, 0x22, 0x33);
    d.alarmEnabled = 1;
    std::strcpy(d.alarmPort, "COM3");
    // The flags get different numbers instead of 1, so two fields stored in each other's place are
    // caught. It also shows that a BOOL is stored as a whole integer and not reduced to 0 or 1.
    d.alarmRts = 2;
    d.alarmRtsInverted = 3;
    d.alarmDtr = 4;
    d.alarmDtrInverted = 5;
    d.captureZoom = 0.25;
    d.reportDays = 30;
    d.kxsAutoReset = 6;
    d.autoResetMinutes = 15;
    BYTE img[kSettingsDataSize];
    SettingsEncode(d, img);

    // Offset 76 is the event font's weight, 60 + 16. The negative height is compared through its
    // unsigned bit pattern.
    const struct { size_t off; uint32_t value; } ints[] = {
        {0, static_cast<uint32_t>(-20)}, {76, 700}, {120, 0x332211}, {124, 1},
        {388, 2}, {392, 3}, {396, 4}, {400, 5}, {416, 30}, {420, 6}, {424, 15},
    };
    for (const auto& c : ints)
        EXPECT_EQ(U32At(img, c.off), c.value) << "offset " << c.off;
    EXPECT_EQ(img[20], 1);
    EXPECT_EQ(img[27], 0x31);
    // 88 is the event font's face name: 60 + 28.
    EXPECT_STREQ(reinterpret_cast<const char*>(img + 88), "DejaVu Sans");
    EXPECT_STREQ(reinterpret_cast<const char*>(img + 128), "COM3");
    EXPECT_EQ(F64At(img, 408), 0.25);

    SETTINGS_DATA back;
    ASSERT_TRUE(SettingsDecode(img, sizeof img, back));
    BYTE again[kSettingsDataSize];
    SettingsEncode(back, again);
    // Comparing the images covers every field at once, including those without a check of their
    // own, and avoids comparing struct padding.
    EXPECT_EQ(std::memcmp(img, again, sizeof img), 0);
}

TEST(SettingsRecord, DecodeMendsWhatCannotBeRight)
{
    SETTINGS_DATA d;
    BYTE img[kSettingsDataSize];
    SettingsEncode(d, img);
    std::memset(img + 28, 'A', 32);  // face without its NUL
    std::memset(img + 128, 'B', 260); // port without its NUL
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(img + 408, &nan, 8);
    // Four FF bytes read as a signed 32-bit integer give -1.
    img[416] = img[417] = img[418] = img[419] = 0xFF; // -1 days
    img[424] = img[425] = img[426] = img[427] = 0xFF; // -1 minutes
    SETTINGS_DATA out;
    ASSERT_TRUE(SettingsDecode(img, sizeof img, out));
    // One character is given up for the terminator: 32 becomes 31 here, and 260 becomes 259 for
    // the port.
    EXPECT_EQ(std::strlen(out.fontVideo.lfFaceName), 31u);
    EXPECT_EQ(std::strlen(out.alarmPort), 259u);
    EXPECT_EQ(out.captureZoom, 1.0);
    EXPECT_EQ(out.reportDays, 0); // keep everything, never a purge from a bad value
    EXPECT_EQ(out.autoResetMinutes, 0);

    // One value above the range, one below it and one inside, which has to come through unchanged.
    const struct { double stored; double read; } zooms[] = {{1.5, 1.0}, {-0.5, 0.0}, {0.42, 0.42}};
    for (const auto& z : zooms) {
        std::memcpy(img + 408, &z.stored, 8);
        ASSERT_TRUE(SettingsDecode(img, sizeof img, out));
        EXPECT_EQ(out.captureZoom, z.read) << z.stored;
    }
}

TEST(SettingsRecord, ShorterImageOverwritesOnlyItsFirstBytesLongerIsRefused)
{
    SETTINGS_DATA d;
    // A value other than the default, near the end of the record, shows that the bytes past the
    // short image come from d and not from a fresh record.
    d.reportDays = 9;
    const BYTE img[1] = {0xEC}; // F0 FF FF FF (-16) becomes EC FF FF FF (-20)
    ASSERT_TRUE(SettingsDecode(img, sizeof img, d));
    EXPECT_EQ(d.fontVideo.lfHeight, -20);
    EXPECT_EQ(d.fontVideo.lfWidth, -4);
    EXPECT_EQ(d.reportDays, 9);

    // One byte over the limit is enough for a refusal. The zeros would have set the height to 0,
    // so the check below would notice if any were taken over.
    BYTE big[kSettingsDataSize + 1] = {};
    SETTINGS_DATA before = d;
    EXPECT_FALSE(SettingsDecode(big, sizeof big, d));
    EXPECT_EQ(d.fontVideo.lfHeight, before.fontVideo.lfHeight);
}

TEST_F(StoreFixture, FirstStartRunsWithDefaultsAndLeavesTheValues)
{
    CKxLogCapture log;
    CSettings s(path);
    ASSERT_TRUE(s.Create(settings::kKeyName));
    EXPECT_TRUE(log.Has("CSettings::Create", "Succeeded"));
    EXPECT_EQ(s.GetKey(), kKey);

    SETTINGS_DATA d;
    IRIS_SETTINGS iris;
    EXPECT_FALSE(s.ReadSettings(d)); // empty store: the defaults stay
    s.ReadIris(iris);
    EXPECT_EQ(iris.dayHour, 7);
    EXPECT_EQ(iris.nightHour, 19);
    EXPECT_EQ(iris.dayValue, 0.4);
    EXPECT_EQ(iris.nightValue, 1.0);
    EXPECT_STREQ(d.fontEvents.lfFaceName, "Courier New");

    ASSERT_TRUE(s.WriteIris(iris));
    ASSERT_TRUE(s.WriteSettings(d));

    // A second store object on the same file sees what was really saved, with the name and size of
    // each value.
    plat::RegistryStore raw(path);
    std::vector<uint8_t> v;
    ASSERT_TRUE(raw.Read(kKey, "SETTINGS", v));
    EXPECT_EQ(v.size(), 432u);
    const struct { const char* name; size_t size; } values[] = {
        {"IRIS_DAY_HOUR", 4}, {"IRIS_DAY_MINUTE", 4}, {"IRIS_DAY_VALUE", 8},
        {"IRIS_NIGHT_HOUR", 4}, {"IRIS_NIGHT_MINUTE", 4}, {"IRIS_NIGHT_VALUE", 8},
    };
    for (const auto& c : values) {
        ASSERT_TRUE(raw.Read(kKey, c.name, v)) << c.name;
        EXPECT_EQ(v.size(), c.size) << c.name;
    }
    ASSERT_TRUE(raw.Read(kKey, "IRIS_NIGHT_HOUR", v));
    // 19 is 0x13, so only the first byte is set: the lowest byte comes first.
    EXPECT_EQ(v, (std::vector<uint8_t>{19, 0, 0, 0}));
}

TEST_F(StoreFixture, RecordAndValuesSurviveAReopen)
{
    SETTINGS_DATA d;
    d.reportDays = 120;
    std::strcpy(d.alarmPort, "COM2");
    IRIS_SETTINGS iris;
    iris.dayHour = 6;
    iris.nightValue = 0.75;
    CONTROL_LAYOUT layouts[kControlPaneCount];
    // Starts from the defaults so that the two changes below are the only differences to look for.
    for (int i = 0; i < kControlPaneCount; ++i)
        layouts[i] = kControlPanes[i].layout;
    layouts[5].right = 0.9;
    layouts[8].visible = 0;
    {
        // The inner scope destroys the first CSettings, so what is read afterwards has to come
        // from the file.
        CSettings s(path);
        ASSERT_TRUE(s.Create(settings::kKeyName));
        ASSERT_TRUE(s.WriteSettings(d));
        ASSERT_TRUE(s.WriteIris(iris));
        ASSERT_TRUE(s.WriteLayout(layouts));
        ASSERT_TRUE(s.WriteInt(settings::kVideoFps, 5));
    }
    CSettings s(path);
    ASSERT_TRUE(s.Create(settings::kKeyName));
    SETTINGS_DATA back;
    ASSERT_TRUE(s.ReadSettings(back));
    EXPECT_EQ(back.reportDays, 120);
    EXPECT_STREQ(back.alarmPort, "COM2");
    IRIS_SETTINGS ib;
    s.ReadIris(ib);
    EXPECT_EQ(ib.dayHour, 6);
    EXPECT_EQ(ib.nightValue, 0.75);
    CONTROL_LAYOUT lb[kControlPaneCount];
    // Defaults are loaded again without the two changes, so the 0.9 and the 0 checked below can
    // only come from the store.
    for (int i = 0; i < kControlPaneCount; ++i)
        lb[i] = kControlPanes[i].layout;
    s.ReadLayout(lb);
    EXPECT_EQ(lb[5].right, 0.9);
    EXPECT_EQ(lb[8].visible, 0);
    // Pane 0 was saved with its default, which shows that the neighbouring panes were not mixed up
    // by the store order.
    EXPECT_EQ(lb[0].left, 0.35);
    int fps = settings::kVideoFpsDefault;
    int standard = settings::kVideoStandardDefault;
    EXPECT_TRUE(s.ReadInt(settings::kVideoFps, &fps));
    // This value was never written, so the read fails and standard keeps the default it was given.
    EXPECT_FALSE(s.ReadInt(settings::kVideoStandard, &standard));
    EXPECT_EQ(fps, 5);
    EXPECT_EQ(standard, 0);

    plat::RegistryStore raw(path);
    std::vector<uint8_t> v;
    EXPECT_TRUE(raw.Read(kKey, "CONTROL_VIDEO_MAIN", v));
    EXPECT_EQ(v.size(), 32u);
    EXPECT_TRUE(raw.Read(kKey, "CONTROL_TOOLBAR_VISIBLE", v));
    EXPECT_EQ(v.size(), 4u);
}

TEST_F(StoreFixture, WrongSizedStoredValues)
{
    CSettings s(path);
    ASSERT_TRUE(s.Create(settings::kKeyName));
    plat::RegistryStore raw(path);
    const uint8_t two[2] = {0x34, 0x12};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(raw.Write(kKey, "SHORT", two, sizeof two));
    ASSERT_TRUE(raw.Write(kKey, "LONG", eight, sizeof eight));

    // The high byte is set on purpose: it survives only if the two stored bytes go over the
    // current value and the rest is not cleared.
    int v = 0x7F000000;
    EXPECT_TRUE(s.ReadInt("SHORT", &v)); // fills the first bytes only
    EXPECT_EQ(v, 0x7F001234);
    v = 99;
    EXPECT_FALSE(s.ReadInt("LONG", &v)); // larger than the field: default kept
    EXPECT_EQ(v, 99);

    // 433 is one byte more than the record, so the read fails before anything is decoded.
    std::vector<uint8_t> big(433, 0x41);
    ASSERT_TRUE(raw.Write(kKey, "SETTINGS", big.data(), big.size()));
    SETTINGS_DATA d;
    EXPECT_FALSE(s.ReadSettings(d));
    EXPECT_STREQ(d.fontVideo.lfFaceName, "Courier New");
}

TEST_F(StoreFixture, WithoutAKeyEveryCallFailsQuietly)
{
    CKxLogCapture log;
    CSettings closed(path);
    int v = 5;
    EXPECT_FALSE(closed.WriteInt("X", 1));
    EXPECT_FALSE(closed.ReadInt("X", &v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(closed.Read("X", nullptr, 4));

    // A store whose folder cannot be made: the key is not there, the console runs on.
    const std::string blocker = plat::JoinPath(dir.Path(), "file");
    // An ordinary file takes the place where the store's folder would have to be, so creating that
    // folder fails.
    ASSERT_TRUE(plat::WriteFileAtomic(blocker, "x", 1));
    CSettings s(plat::JoinPath(blocker, "registry.dat"));
    EXPECT_FALSE(s.Create(settings::kKeyName));
    EXPECT_TRUE(log.Has("CSettings::Create", "RegCreateKey failed"));
    EXPECT_FALSE(s.WriteInt("X", 1));
    EXPECT_FALSE(s.Create(nullptr));
}

TEST_F(StoreFixture, AFailedWriteIsLogged)
{
    CKxLogCapture log;
    // The store file's name is taken by a folder: the rename over it fails.
    ASSERT_TRUE(plat::MakeDirs(path));
    CSettings s(path);
    // Opening still succeeds, since only the parent folder is checked; the trouble appears at the
    // first write.
    ASSERT_TRUE(s.Create(settings::kKeyName));
    EXPECT_FALSE(s.WriteInt("IRIS_DAY_HOUR", 7));
    EXPECT_TRUE(log.Has("CSettings::Write", "IRIS_DAY_HOUR"));
    EXPECT_TRUE(log.Has("ERROR"));
}
