/*
 * Tests the hidden-zone schedule from its file to the sensors, with a temporary folder, a clock
 * moved by hand and a fake site. A test typically sets the clock, builds a CMaskSchedule, calls
 * Init, adds entries and ticks it; the fake sensors write their switches to one shared list, which
 * is compared in order. Since an object's first tick also puts past switches in force, several
 * tests take that tick first and then clear the list. The last test checks Serialize and Parse on
 * byte images.
 */
#include "schedule/MaskSchedule.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/FileKinds.h"
#include "tests/kit/SystemTimes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

using kit::At;

using Switch = std::tuple<int, int, int>; // sensor, zone 0..4, on

// A KXS sensor that records instead of switching. The list belongs to FakeSite and is shared by
// both sensors, so the order of switches across sensors can be compared too.
struct FakeSensor : IKxHiddenZoneSwitch
{
    FakeSensor(int i, std::string n, std::vector<Switch>* l) : index(i), name(std::move(n)), log(l) {}
    std::string GetHiddenZoneSensorName() const override { return name; }
    void SwitchHZ(int zone, BOOL on) override
    {
        if (throws)
            throw std::runtime_error("sensor gone");
        log->emplace_back(index, zone, on);
    }
    int index;
    std::string name;
    std::vector<Switch>* log;
    bool throws = false;
};

// Two KXS sensors at 0 and 2; 1 is a sensor of another kind.
struct FakeSite : IKxHiddenZoneSensors
{
    std::vector<Switch> switches;
    FakeSensor a{0, "KXS North", &switches};
    FakeSensor b{2, "KXS Gate", &switches};
    // Index 1 gives null just like an index outside the site, so MaskSwitch takes the same path
    // for a sensor of another kind and for none at all.
    IKxHiddenZoneSwitch* GetHiddenZoneSwitch(int i) override { return i == 0 ? &a : i == 2 ? &b : nullptr; }
};

// Bit n of state and apply stands for zone n + 1: state 0x00 with apply 0x18 turns zones 4 and 5
// off. Nothing is checked here, so a test can also build an entry that Add must refuse.
MASK_ENTRY Entry(int index, const char* name, int hour, int minute, BYTE state, BYTE apply, BYTE days = 0x7F)
{
    MASK_ENTRY e;
    e.sensorIndex = index;
    e.sensorName = name;
    e.hour = static_cast<BYTE>(hour);
    e.minute = static_cast<BYTE>(minute);
    e.state = state;
    e.apply = apply;
    e.days = days;
    return e;
}

struct ScheduleFixture : ::testing::Test
{
    // Declared before path, whose initialiser asks it for the folder; members are built in this
    // order.
    plat::TempDir dir;
    std::string path = plat::JoinPath(dir.Path(), "ovra_hzmask.dat");
    plat::FakeClock clock;
    FakeSite site;

    // Ticks every 250 ms for the given seconds.
    void Run(CMaskSchedule& s, int seconds)
    {
        // The tick comes before the step, so the last tick is 250 ms short of the end: Run(s, 2)
        // from 02:29:59 ticks eight times, the last at 02:30:00.75.
        for (int i = 0; i < seconds * 4; ++i) {
            s.OnTimer();
            clock.Advance(250);
        }
    }
};

} // namespace

TEST_F(ScheduleFixture, RequestSwitchesOnlyTheAppliedZones)
{
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    MASK_SWITCH req;
    req.index = 2;
    std::strcpy(req.name, "KXS Gate");
    // Zones 1, 3 and 4 are asked to be on but not applied, so a switch of one of them would show
    // that state was read without apply.
    const int apply[5] = {0, 1, 0, 0, 1};
    const int state[5] = {1, 0, 1, 1, 1};
    std::memcpy(req.apply, apply, sizeof apply);
    std::memcpy(req.state, state, sizeof state);
    s.MaskSwitch(&req);
    EXPECT_EQ(site.switches, (std::vector<Switch>{{2, 1, 0}, {2, 4, 1}})); // zone 2 off, zone 5 on
}

TEST_F(ScheduleFixture, RequestsForNoKxsSensorOrAnotherNameChangeNothing)
{
    CKxLogCapture log;
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    // The first three find no sensor at the index: 7 and -1 lie outside the site and 1 is of
    // another kind. The last finds the sensor at 0 under a different name, the one case that logs
    // "no longer".
    const struct { int index; const char* name; } cases[] = {
        {7, "KXS North"}, {1, "Fence"}, {-1, "KXS North"}, {0, "KXS Gate"}, // renamed setup
    };
    for (const auto& c : cases) {
        MASK_SWITCH req;
        req.index = c.index;
        std::strcpy(req.name, c.name);
        req.apply[0] = req.state[0] = 1;
        s.MaskSwitch(&req);
    }
    EXPECT_TRUE(site.switches.empty());
    EXPECT_TRUE(log.Has("CMaskSchedule::MaskSwitch", "no longer"));
    s.MaskSwitch(nullptr);
}

TEST_F(ScheduleFixture, WithoutAFileTheScheduleIsEmptyAndRuns)
{
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    EXPECT_TRUE(s.GetEntries().empty());
    Run(s, 5);
    EXPECT_TRUE(site.switches.empty());
    EXPECT_NE(::access(path.c_str(), F_OK), 0); // nothing written by merely running
}

TEST_F(ScheduleFixture, EachDueEntryFiresOnceAndSurvivesSaveAndLoad)
{
    // 2026-03-02 is a Monday.
    clock.SetLocalTime(At(2026, 3, 2, 6, 59, 30));
    {
        // This object only plans and saves and is never ticked; the one below must know the
        // entries from the file alone.
        CMaskSchedule s(path, &clock);
        s.Init(&site);
        ASSERT_TRUE(s.Add(Entry(0, "KXS North", 7, 0, 0x01, 0x01)));                // daily 07:00, zone 1 on
        ASSERT_TRUE(s.Add(Entry(2, "KXS Gate", 7, 1, 0x00, 0x18, 1u << 2)));        // Tuesdays 07:01
        ASSERT_TRUE(s.Add(Entry(2, "KXS Gate", 7, 0, 0x04, 0x04, 1u << 1)));        // Mondays 07:00
        EXPECT_TRUE(s.IsModified());
        ASSERT_EQ(s.SaveFile(), 1);
        EXPECT_FALSE(s.IsModified());
    }
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    ASSERT_EQ(s.GetEntries().size(), 3u);
    EXPECT_EQ(s.GetEntries()[1].sensorName, "KXS Gate");
    EXPECT_EQ(s.GetEntries()[1].days, 1u << 2);
    s.OnTimer(); // the start puts the switches of the past week in force
    // One for North's Sunday 07:00, two for Gate's zones 4 and 5 from last Tuesday, one for Gate's
    // zone 3 from last Monday.
    EXPECT_EQ(site.switches.size(), 4u);
    site.switches.clear();
    Run(s, 180); // to 07:02:30, 720 ticks
    // Both 07:00 entries fire in the order they were added; the Tuesday one at 07:01 keeps quiet
    // on a Monday.
    EXPECT_EQ(site.switches, (std::vector<Switch>{{0, 0, 1}, {2, 2, 1}}));

    site.switches.clear();
    // The jump of nearly a day catches up at most the hour before 06:59, in which nothing was
    // planned, so only 07:00 and 07:01 show.
    clock.SetLocalTime(At(2026, 3, 3, 6, 59, 50)); // Tuesday
    Run(s, 90);
    EXPECT_EQ(site.switches, (std::vector<Switch>{{0, 0, 1}, {2, 3, 0}, {2, 4, 0}}));
}

TEST_F(ScheduleFixture, GapsAndClockChanges)
{
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    ASSERT_TRUE(s.Add(Entry(0, "KXS North", 2, 30, 0x02, 0x02)));

    // A stalled tick: 02:10 then 02:45 catches up 02:30 once.
    clock.SetLocalTime(At(2026, 10, 25, 2, 10));
    s.OnTimer();
    EXPECT_EQ(site.switches.size(), 1u); // the start: yesterday's 02:30 in force
    site.switches.clear();
    clock.SetLocalTime(At(2026, 10, 25, 2, 45));
    s.OnTimer();
    s.OnTimer();
    EXPECT_EQ(site.switches.size(), 1u);

    // The autumn hour: back to 02:00 and through 02:30 again fires nothing more.
    clock.SetLocalTime(At(2026, 10, 25, 2, 0));
    Run(s, 35 * 60);
    EXPECT_EQ(site.switches.size(), 1u);

    // Set forward past more than an hour: the 02:30 of the next day is not replayed.
    clock.SetLocalTime(At(2026, 10, 26, 1, 0));
    s.OnTimer();
    // From 01:00 to 04:00 is three hours; the catch-up reaches back to about 03:00, and 02:30 lies
    // before it.
    clock.SetLocalTime(At(2026, 10, 26, 4, 0));
    s.OnTimer();
    EXPECT_EQ(site.switches.size(), 1u);
    // The day after, as usual.
    clock.SetLocalTime(At(2026, 10, 27, 2, 29, 59));
    Run(s, 2);
    EXPECT_EQ(site.switches.size(), 2u);
}

// A restart puts in force what the schedule's switches left each zone in: a new
// schedule object over the saved file, started at the given time (2026-03-02 is a
// Monday), switches at its first tick what the latest switch before that minute set,
// and the log names each switch, caught up or scheduled.
TEST_F(ScheduleFixture, ARestartPutsTheLatestSwitchOfEachZoneInForce)
{
    // The expected dates follow from the weekday bits: with bit 1 (Monday) at 21:00 and a start on
    // Monday 20:08, today's switch is still to come, so the one in force is from Monday
    // 2026-02-23; bit 4 (Thursday) gives 2026-02-26.
    const struct
    {
        const char* what;
        std::vector<MASK_ENTRY> entries;
        SYSTEMTIME start;
        // With zones 1 and 2 off at 19:00 and zone 1 on at 20:00, the 19:00 entry is left with
        // zone 2 only and comes first: zone index 1 off, then 0 on.
        std::vector<Switch> switches; // at the first tick, in order
        std::vector<std::string> logged;
    } cases[] = {
        {"every day 20:00 zone 1 on, restarted at 20:08",
         {Entry(0, "KXS North", 20, 0, 0x01, 0x01)},
         At(2026, 3, 2, 20, 8),
         {{0, 0, 1}},
         {"KXS North hidden zone 1 on, caught up at the start from the switch due 2026-03-02 20:00"}},
        {"several switches of the zone: the latest wins",
         {Entry(0, "KXS North", 18, 0, 0x01, 0x01), Entry(0, "KXS North", 20, 0, 0x00, 0x01),
          Entry(0, "KXS North", 19, 0, 0x01, 0x01)},
         At(2026, 3, 2, 20, 8, 30),
         {{0, 0, 0}},
         {"KXS North hidden zone 1 off, caught up at the start from the switch due 2026-03-02 20:00"}},
        {"two entries of the same minute: the later one, as when they fire",
         {Entry(0, "KXS North", 20, 0, 0x01, 0x01), Entry(0, "KXS North", 20, 0, 0x00, 0x01)},
         At(2026, 3, 2, 21, 0),
         {{0, 0, 0}},
         {"KXS North hidden zone 1 off, caught up"}},
        {"zones from different switches, oldest first",
         {Entry(0, "KXS North", 19, 0, 0x00, 0x03), Entry(0, "KXS North", 20, 0, 0x01, 0x01)},
         At(2026, 3, 2, 20, 8),
         {{0, 1, 0}, {0, 0, 1}},
         {"KXS North hidden zone 2 off, caught up at the start from the switch due 2026-03-02 19:00",
          "KXS North hidden zone 1 on, caught up at the start from the switch due 2026-03-02 20:00"}},
        {"across midnight: yesterday's 23:50",
         {Entry(2, "KXS Gate", 23, 50, 0x02, 0x02), Entry(2, "KXS Gate", 6, 0, 0x00, 0x02)},
         At(2026, 3, 2, 0, 5),
         {{2, 1, 1}},
         {"KXS Gate hidden zone 2 on, caught up at the start from the switch due 2026-03-01 23:50"}},
        {"one day a week, later today: last week's",
         {Entry(0, "KXS North", 21, 0, 0x04, 0x04, 1u << 1)},
         At(2026, 3, 2, 20, 8),
         {{0, 2, 1}},
         {"KXS North hidden zone 3 on, caught up at the start from the switch due 2026-02-23 21:00"}},
        {"one day a week, another day",
         {Entry(2, "KXS Gate", 7, 0, 0x10, 0x10, 1u << 4)},
         At(2026, 3, 2, 8, 0),
         {{2, 4, 1}},
         {"KXS Gate hidden zone 5 on, caught up at the start from the switch due 2026-02-26 07:00"}},
        {"due exactly at the start: scheduled, not caught up",
         {Entry(0, "KXS North", 20, 0, 0x00, 0x01), Entry(0, "KXS North", 20, 8, 0x01, 0x01)},
         At(2026, 3, 2, 20, 8, 59),
         {{0, 0, 1}},
         {"KXS North hidden zone 1 on, scheduled 20:08"}},
        {"an entry under a sensor's old name leaves the sensor's own switch in force",
         {Entry(0, "KXS North", 20, 0, 0x00, 0x01), Entry(0, "Old North", 20, 5, 0x01, 0x01)},
         At(2026, 3, 2, 20, 8),
         {{0, 0, 0}},
         {"KXS North hidden zone 1 off, caught up", "Sensor 0 is no longer Old North, skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site.switches.clear();
        clock.SetLocalTime(At(2026, 3, 2, 12, 0));
        {
            CMaskSchedule before(path, &clock);
            before.Init(&site);
            // Init has read the file the previous case saved, so its entries must go first.
            before.Clear();
            for (const MASK_ENTRY& e : c.entries)
                ASSERT_TRUE(before.Add(e));
            ASSERT_EQ(before.SaveFile(), 1);
        }
        // Opened after the saving object has gone, so the lines counted below come from the
        // restarted one.
        CKxLogCapture log(0);
        clock.SetLocalTime(c.start);
        CMaskSchedule s(path, &clock);
        s.Init(&site);
        s.OnTimer();
        EXPECT_EQ(site.switches, c.switches);
        for (const std::string& text : c.logged)
            EXPECT_TRUE(log.Has("CMaskSchedule::MaskSwitch", text)) << text;
        // Each switch writes one line with these words and a skipped entry writes none, so an
        // extra or missing switch line shows here.
        EXPECT_EQ(log.Count("CMaskSchedule::MaskSwitch", "hidden zone"), static_cast<int>(c.switches.size()));
        // Caught up once: the next ticks of the start's minute and the one after add nothing.
        Run(s, 60);
        EXPECT_EQ(site.switches, c.switches);
    }
}

// Only a start catches up: the clock set back or forward later replays nothing of the past week.
TEST_F(ScheduleFixture, OnlyTheStartCatchesUp)
{
    clock.SetLocalTime(At(2026, 3, 2, 12, 0));
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    // Uses up the start while the schedule is still empty; the 11:00 entry added next is already
    // an hour past.
    s.OnTimer();
    ASSERT_TRUE(s.Add(Entry(0, "KXS North", 11, 0, 0x01, 0x01)));
    Run(s, 2);
    clock.SetLocalTime(At(2026, 3, 2, 10, 0));
    Run(s, 2);
    // Both 11:00s passed over lie more than 60 minutes before 10:00 on the 4th, the later one 23
    // hours back.
    clock.SetLocalTime(At(2026, 3, 4, 10, 0));
    Run(s, 2);
    EXPECT_TRUE(site.switches.empty());
}

TEST_F(ScheduleFixture, AThrowingSensorIsLoggedAndTheTickGoesOn)
{
    CKxLogCapture log;
    clock.SetLocalTime(At(2026, 3, 2, 8, 0));
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    ASSERT_TRUE(s.Add(Entry(0, "KXS North", 8, 1, 0x01, 0x01)));
    ASSERT_TRUE(s.Add(Entry(2, "KXS Gate", 8, 1, 0x01, 0x01)));
    site.a.throws = true;
    s.OnTimer(); // the start puts yesterday's 08:01 in force
    site.switches.clear();
    log.Clear();
    // 61 seconds from 08:00 reach 08:01, when both entries fall due, North first; the catch in
    // MaskSwitch ends North's request alone and Gate's still arrives.
    Run(s, 61);
    EXPECT_TRUE(log.Has("CMaskSchedule::MaskSwitch", "Exception 0x"));
    EXPECT_EQ(site.switches, (std::vector<Switch>{{2, 0, 1}}));
}

TEST_F(ScheduleFixture, ADamagedFileIsRefusedAndKept)
{
    CKxLogCapture log;
    const std::string junk = "OVHZ this is not a schedule";
    ASSERT_TRUE(plat::WriteFileAtomic(path, junk.data(), junk.size()));
    CMaskSchedule s(path, &clock);
    s.Init(&site);
    EXPECT_TRUE(s.GetEntries().empty());
    EXPECT_TRUE(log.Has("CKxMaskSchedule::Load", "refused"));
    EXPECT_EQ(s.SaveFile(), 0); // nothing edited: the file stays as it was
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadFile(path, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), junk);

    ASSERT_TRUE(s.Add(Entry(0, "KXS North", 1, 2, 0, 1)));
    ASSERT_EQ(s.SaveFile(), 1); // edited: the damaged file moves aside
    ASSERT_TRUE(plat::ReadFile(path + ".bad", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), junk);
    CMaskSchedule again(path, &clock);
    again.Init(&site);
    EXPECT_EQ(again.GetEntries().size(), 1u);
}

// The hidden-zone mask file as a FIFO, a folder or a device: refused at once with its
// reason and an empty schedule, never waited on.
TEST_F(ScheduleFixture, AMaskFileThatIsNoFileIsRefusedWithItsReason)
{
    {
        CMaskSchedule s(path, &clock);
        s.Init(&site);
        ASSERT_TRUE(s.Add(Entry(0, "KXS North", 7, 0, 0x01, 0x01)));
        ASSERT_EQ(s.SaveFile(), 1);
    }
    std::vector<uint8_t> saved;
    // These bytes hold a real schedule of one entry, so the regular kind loads and shows that a
    // refusal comes from the kind of file, not its content.
    ASSERT_TRUE(plat::ReadFile(path, saved));
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "mask.dat", saved)) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        // No outcome here gives 99, so a lambda that never got to its last line would show in the
        // comparison.
        size_t entries = 99;
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            CMaskSchedule s(k.path, &clock);
            s.Init(&site);
            entries = s.GetEntries().size();
        }));
        EXPECT_EQ(k.regular ? 1u : 0u, entries);
        const std::string kind = k.kind;
        if (kind != "regular" && kind != "missing") {
            EXPECT_TRUE(log.Has("CKxMaskSchedule::Load", kind == "folder" ? "a folder, not a file" : "not a regular file"));
        }
    }
}

TEST(ScheduleFile, EveryBrokenImageIsRefused)
{
    // Values at the edges: 23:59, all five zones, Sunday and Saturday (0x41), then an empty name
    // at index 0, midnight and a single applied zone.
    std::vector<MASK_ENTRY> entries = {Entry(3, "KXS 3", 23, 59, 0x1F, 0x1F, 0x41), Entry(0, "", 0, 0, 0, 1)};
    const std::vector<uint8_t> good = CKxMaskSchedule::Serialize(entries);
    std::vector<MASK_ENTRY> out;
    std::string why;
    ASSERT_TRUE(CKxMaskSchedule::Parse(good.data(), good.size(), out, why));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sensorName, "KXS 3");
    EXPECT_EQ(out[0].days, 0x41);
    EXPECT_EQ(CKxMaskSchedule::Serialize(out), good);

    // Rewrites the check sum so that the check behind it is reached.
    auto resum = [](std::vector<uint8_t> b) {
        // The last four bytes are the CRC-32 of all before them, lowest byte first.
        b.resize(b.size() - 4);
        const uint32_t c = plat::Crc32(b.data(), b.size());
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(c >> (8 * i)));
        return b;
    };
    // Changes one byte of the good image: 0x7F at offset 11, the top byte of the count, makes a
    // count above two thousand million with bytes for two entries.
    auto with = [&](size_t off, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[off] = v;
        return resum(b);
    };
    // First entry: index 12..15, name length 16..17, name 18..22, days 23, hour 24,
    // minute 25, state 26, apply 27.
    const struct { const char* what; std::vector<uint8_t> bytes; } cases[] = {
        {"empty", {}},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"bad check sum", [&] { auto b = good; b[24] = 22; return b; }()},
        {"bad magic", with(0, 'X')},
        {"version 2", with(4, 2)},
        {"count 3", with(8, 3)},
        {"count huge", with(11, 0x7F)},
        {"negative index", with(15, 0x80)},
        {"name longer than the entry", with(16, 200)},
        {"name of 260", [&] { auto b = good; b[16] = 4; b[17] = 1; return resum(b); }()},
        {"no days", with(23, 0)},
        {"day bit 7", with(23, 0x80)},
        {"hour 24", with(24, 24)},
        {"minute 60", with(25, 60)},
        {"state 32", with(26, 32)},
        {"nothing applied", with(27, 0)},
        {"trailing byte", [&] { auto b = good; b.insert(b.end() - 4, 0); return resum(b); }()},
    };
    for (const auto& c : cases) {
        // When the first case runs, out still holds the two good entries, so a refusal has to
        // empty it. That case also passes size 0 with a pointer that may be null.
        EXPECT_FALSE(CKxMaskSchedule::Parse(c.bytes.data(), c.bytes.size(), out, why)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }

    // Never given Init or a tick, so the path is not opened and Add's range check is tested alone.
    CMaskSchedule s("unused", nullptr);
    EXPECT_FALSE(s.Add(Entry(0, std::string(260, 'n').c_str(), 1, 1, 0, 1)));
    EXPECT_FALSE(s.Add(Entry(0, "x", 1, 1, 0, 0)));
    EXPECT_TRUE(s.GetEntries().empty());
}
