// The phone call list: its file, the alarm hand-over and Clear.
#include "console/phone/KxVoiceModemCallCenter.h"
#include "console/phone/PhoneCallCenter.h"
#include "console/phone/tests/PhoneFixtures.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <cstring>

KX_BUILD_STAMP();

namespace {

// Stands in for the site with four sensors, numbered 0 to 3, and hands out the folder it was built
// with. The fixture passes its temporary folder, so the list under test never touches a real
// site's file.
class FakeSite : public IPhoneSite
{
public:
    explicit FakeSite(std::string folder) : m_folder(std::move(folder)) {}
    int GetSensorCount() const override { return 4; }
    std::string GetSensorName(int index) const override { return "Sensor " + std::to_string(index); }
    std::string GetSiteFolder() const override { return m_folder; }

private:
    std::string m_folder;
};

// Builds one list entry. The modem defaults to 0, so a test names a modem only when the choice of
// modem is what it examines.
PhoneRecord Record(const char* number, int priority, std::vector<int32_t> sensors, int modem = 0)
{
    PhoneRecord r;
    r.modem = modem;
    r.command = phonetest::Command(number, priority);
    r.sensors = std::move(sensors);
    return r;
}

// Puts four bytes together, lowest first, whatever the byte order of the host. The top byte is
// cast before its shift because a value of 0x80 or more, shifted by 24 as an int, would run into
// the sign bit. Nothing checks the range: at + 3 must lie inside v.
uint32_t Le32At(const std::vector<uint8_t>& v, size_t at)
{
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

} // namespace

// Pins the file format byte by byte. The file is a 4-byte count, then for each record a fixed head
// of 2396 bytes and 4 bytes for each sensor index. In the offsets below, the first 4 skips the
// count, and a second 4 skips the modem to reach the start of the command.
TEST(PhoneRecordLayout, FieldsSitAtTheirOffsetsLittleEndian)
{
    PhoneRecord r = Record("0123", 7, {2, 3}, 1);
    r.command.welcomeKind = KX_PLAY_TEXT;
    r.command.welcomeVoice[0] = u'\u00e9';
    r.command.repeat = 4;
    r.performed = 1;
    const std::vector<uint8_t> f = KxFormatPhoneList({r});
    // Must stop the test on failure, because the reads below go up to byte 4 + 2400 + 3 = 2407,
    // the last of the expected 2408.
    ASSERT_EQ(f.size(), 4u + 2396u + 8u);
    EXPECT_EQ(Le32At(f, 0), 1u);              // count
    EXPECT_EQ(Le32At(f, 4 + 0), 1u);          // modem
    EXPECT_EQ(Le32At(f, 4 + 4), 7u);          // priority
    // Compares five bytes for four digits, so the terminating zero is checked too.
    EXPECT_EQ(std::memcmp(&f[4 + 8], "0123", 5), 0);
    EXPECT_EQ(Le32At(f, 4 + 4 + 264), 20000u); // dial time
    EXPECT_EQ(Le32At(f, 4 + 4 + 268), 10000u); // pause
    EXPECT_EQ(Le32At(f, 4 + 4 + 272), 3u);     // redials
    EXPECT_EQ(Le32At(f, 4 + 4 + 796), 2u);     // welcome kind
    EXPECT_EQ(f[4 + 4 + 1068], 0xE9);          // voice id, 2 bytes a unit
    EXPECT_EQ(f[4 + 4 + 1069], 0x00);
    EXPECT_EQ(Le32At(f, 4 + 4 + 2380), 4u);    // repeat
    EXPECT_EQ(Le32At(f, 4 + 2388), 1u);        // performed
    EXPECT_EQ(Le32At(f, 4 + 2392), 2u);        // n
    EXPECT_EQ(Le32At(f, 4 + 2396), 2u);
    EXPECT_EQ(Le32At(f, 4 + 2400), 3u);

    std::vector<PhoneRecord> back;
    ASSERT_TRUE(KxParsePhoneList(f.data(), f.size(), back, nullptr));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].performed, 0); // every alarm series starts unperformed
    EXPECT_EQ(back[0].sensors, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(back[0].command.welcomeVoice[0], u'\u00e9');
}

// Both fields are filled to their last byte: 260 bytes of number, and 520 bytes of voice id, which
// is 260 units of two bytes. The reader has to give up the last character of each for a
// terminator, hence a length of 259 and a zero at index 259.
TEST(PhoneRecordLayout, TextsReadFromAFileAreTerminated)
{
    std::vector<uint8_t> f = KxFormatPhoneList({Record("1", 0, {})});
    std::memset(&f[4 + 4 + 4], 'A', 260);    // number without its terminator
    std::memset(&f[4 + 4 + 1068], 0x41, 520); // voice likewise
    std::vector<PhoneRecord> back;
    ASSERT_TRUE(KxParsePhoneList(f.data(), f.size(), back, nullptr));
    EXPECT_EQ(std::strlen(back[0].command.number), 259u);
    EXPECT_EQ(back[0].command.welcomeVoice[259], u'\0');
}

// A number needs more than permitted characters: "W," holds only dialling marks and is refused, as
// is the empty string. A carriage return ends a modem's command line, so the text after it would
// be taken as a command of its own.
TEST(PhoneNumbers, OnlyDialableCharactersPass)
{
    const struct
    {
        const char* number;
        bool ok;
    } rows[] = {{"0123456789", true}, {"+44 20 7946 0000", true}, {"9W,,555*#", true}, {"P123T", true},
                {"", false},          {"W,", false},               {"123;ATH", false},   {"123\rATZ", false},
                {"12a", false},       {"12\n", false}};
    for (const auto& r : rows)
        EXPECT_EQ(KxIsDialableNumber(r.number), r.ok) << r.number;
    // 260 digits and a terminator need 261 bytes, one more than the number field holds.
    EXPECT_FALSE(KxIsDialableNumber(std::string(260, '1').c_str()));
}

// Each fixture is a file the reader must not take whole; the records before the fault stay.
TEST(PhoneFile, DamagedFilesLoadWhatPrecedesTheFault)
{
    const std::vector<uint8_t> good = KxFormatPhoneList({Record("11", 0, {1}), Record("22", 0, {2, 3})});
    // Offset of the second record: the count, one head and the single sensor index of the first
    // record, 2404 in all.
    const size_t first = 4 + 2396 + 4;
    // Replaces only the two low bytes of the count. The upper two are already zero, since the good
    // file counts 2.
    auto withCount = [&](uint32_t count) {
        std::vector<uint8_t> f = good;
        f[0] = static_cast<uint8_t>(count);
        f[1] = static_cast<uint8_t>(count >> 8);
        return f;
    };
    std::vector<uint8_t> badN = good;
    badN[first + 2392] = 0x11; // 10001 sensors: 0x2711
    badN[first + 2393] = 0x27;
    // Sets the top byte of the second record's sensor count, turning 2 into 0x80000002, which is
    // negative as a signed 32-bit number.
    std::vector<uint8_t> negN = good;
    negN[first + 2395] = 0x80;
    // A count of 101 yields no record although two whole ones follow it, while damage in the
    // second record still leaves the first. A record whose last sensor index is cut counts as
    // damaged and is dropped entirely.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t records;
    } rows[] = {
        {"count 0", {0, 0, 0, 0}, true, 0},
        {"count -1", {0xFF, 0xFF, 0xFF, 0xFF}, true, 0},
        {"count 101", withCount(101), false, 0},
        {"bad n", badN, false, 1},
        {"negative n", negN, false, 1},
        {"short head", std::vector<uint8_t>(good.begin(), good.begin() + first + 100), false, 1},
        {"cut in last index", std::vector<uint8_t>(good.begin(), good.end() - 2), false, 1},
        {"empty", {}, false, 0},
        {"whole", good, true, 2},
    };
    for (const auto& r : rows) {
        std::vector<PhoneRecord> out;
        std::string why;
        EXPECT_EQ(KxParsePhoneList(r.bytes.data(), r.bytes.size(), out, &why), r.ok) << r.name << ": " << why;
        EXPECT_EQ(out.size(), r.records) << r.name;
    }
}

// Gives each test its own folder and log. A call center declared in a test body is destroyed
// before these members, so whatever it writes or logs at shutdown still finds the folder, the site
// and the log in place.
class PhoneList : public ::testing::Test
{
protected:
    std::string Path() const { return plat::JoinPath(dir.Path(), "ovra_phone.dat"); }
    std::vector<uint8_t> Disk() const
    {
        std::vector<uint8_t> v;
        plat::ReadFile(Path(), v);
        return v;
    }

    CKxLogCapture log{12};
    plat::TempDir dir;
    // Has to follow dir, because members are initialised in order of declaration and this one asks
    // dir for its path.
    FakeSite site{dir.Path()};
};

TEST_F(PhoneList, CountZeroIsWrittenBackAsFourZeroBytes)
{
    ASSERT_TRUE(phonetest::WriteBytes(Path(), {0, 0, 0, 0}));
    {
        // The inner block ends the call center's life before the file is compared. Having no modem
        // is logged, yet it does not count as a failed load.
        CPhoneCallCenter pc;
        pc.Create(&site, false);
        EXPECT_TRUE(log.Has("Failed (no modems)"));
        EXPECT_TRUE(pc.Commands().empty());
        EXPECT_FALSE(pc.LoadFailed());
    }
    EXPECT_EQ(Disk(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(PhoneList, AFileThatFailedToLoadIsNotOverwrittenAtShutdown)
{
    std::vector<uint8_t> f = KxFormatPhoneList({Record("11", 0, {1})});
    f[0] = 101; // count above 100
    ASSERT_TRUE(phonetest::WriteBytes(Path(), f));
    {
        CPhoneCallCenter pc;
        pc.Create(&site, false);
        EXPECT_TRUE(pc.LoadFailed());
        EXPECT_TRUE(pc.Commands().empty());
    }
    EXPECT_EQ(Disk(), f);
    EXPECT_TRUE(log.Has("not overwritten"));
}

TEST_F(PhoneList, AnEditAfterAFailedLoadKeepsTheOldFileAside)
{
    std::vector<uint8_t> f = KxFormatPhoneList({Record("11", 0, {1}), Record("22", 0, {2})});
    // Cuts into the last sensor index, so "11" loads and "22" is lost.
    f.resize(f.size() - 3);
    ASSERT_TRUE(phonetest::WriteBytes(Path(), f));
    CPhoneCallCenter pc;
    pc.Create(&site, false);
    ASSERT_EQ(pc.Commands().size(), 1u);
    pc.Commands().push_back(Record("33", 0, {3}));
    // An explicit save is allowed after a failed load, unlike the one at shutdown. The damaged
    // bytes go to the ".bad" file first, then the list of "11" and "33" is written and the failure
    // mark is cleared.
    ASSERT_TRUE(pc.SaveEdited());
    std::vector<uint8_t> aside;
    ASSERT_TRUE(plat::ReadFile(Path() + ".bad", aside));
    EXPECT_EQ(aside, f);
    EXPECT_EQ(Disk(), KxFormatPhoneList(pc.Commands()));
    EXPECT_FALSE(pc.LoadFailed());
}

TEST_F(PhoneList, TwoCommandsForOneSensorAreQueuedByPriorityOnceUntilClear)
{
    // Provides the single modem that Create has to find, and is declared first so that it outlives
    // the call center.
    phonetest::SimService sim(1);
    ASSERT_TRUE(phonetest::WriteBytes(
        Path(), KxFormatPhoneList({Record("100", 1, {0, 2}), Record("500", 5, {2}), Record("300", 3, {1}),
                                   Record("900", 9, {2}, 7)})));
    CPhoneCallCenter pc;
    ASSERT_TRUE(pc.Create(&site, false));
    ASSERT_EQ(pc.CallCenterCount(), 1);
    CKxVoiceModemCallCenter* cc = pc.CallCenter(0);

    // Sensor 2 belongs to commands 0, 1 and 3. "500" with priority 5 goes ahead of "100" with
    // priority 1, although the file lists them the other way round.
    pc.OnAlarm(2);
    EXPECT_EQ(cc->QueuedNumbers(), (std::vector<std::string>{"500", "100"}));
    EXPECT_TRUE(log.Has("Command 0 <100> has to be perfomed"));
    EXPECT_TRUE(log.Has("Sensor 2<Sensor 2>"));
    // The modem-7 command names no modem: performed, and nobody is called.
    EXPECT_EQ(pc.Commands()[3].performed, 1);

    // Sensor 0 also leads to command 0, but that one is already performed, so the queue stays at
    // two.
    pc.OnAlarm(2);
    pc.OnAlarm(0);
    EXPECT_EQ(cc->QueuedNumbers().size(), 2u);

    // Clears the performed marks as well as the queue. Without that, command 0 could not be queued
    // again by the alarm below.
    pc.Reset();
    EXPECT_TRUE(cc->QueuedNumbers().empty());
    for (const PhoneRecord& r : pc.Commands())
        EXPECT_EQ(r.performed, 0);
    pc.OnAlarm(0);
    EXPECT_EQ(cc->QueuedNumbers(), (std::vector<std::string>{"100"}));
}

TEST_F(PhoneList, DeletingTheOnlyCommandLeavesFourZeroBytes)
{
    ASSERT_TRUE(phonetest::WriteBytes(Path(), KxFormatPhoneList({Record("11", 0, {1})})));
    {
        CPhoneCallCenter pc;
        pc.Create(&site, false);
        ASSERT_EQ(pc.Commands().size(), 1u);
        // No save is called here: the emptied list reaches the disk when the call center is
        // destroyed at the end of the block.
        pc.Commands().clear();
    }
    EXPECT_EQ(Disk(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The phone list as a FIFO, a folder or a device: refused at once with its reason.
TEST_F(PhoneList, AListThatIsNoFileIsRefusedWithItsReason)
{
    const std::vector<uint8_t> list = KxFormatPhoneList({Record("11", 0, {1})});
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "list.dat", list)) {
        SCOPED_TRACE(k.kind);
        // Emptied for each kind, so that a reason logged for the previous kind cannot satisfy the
        // check.
        log.Clear();
        BOOL loaded = FALSE;
        // Neither expected result is 99, so a load that never ran cannot pass for an empty list.
        size_t commands = 99;
        // Opening a FIFO for reading normally blocks until a writer appears, which is why the load
        // must prove that it returns.
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            CPhoneCallCenter pc;
            loaded = pc.Load(k.path);
            commands = pc.Commands().size();
        }));
        EXPECT_EQ(k.regular, loaded == TRUE);
        EXPECT_EQ(k.regular ? 1u : 0u, commands);
        const std::string kind = k.kind;
        if (kind != "regular" && kind != "missing") {
            EXPECT_TRUE(log.Has("CPhoneCallCenter::Load", kind == "folder" ? "a folder, not a file" : "not a regular file"));
        }
    }
}
