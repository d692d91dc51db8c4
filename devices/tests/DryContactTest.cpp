/*
 * Drives the dry-contact line through fake modem lines and reads back what its links receive. A
 * modem-line level goes in through SetInputs, the line samples it in PollInputs, and a settled
 * change lands in the queue of the link on that pin, where Reports() drains it. Switch commands go
 * the other way, from the output link through ServeOutputs to DTR. The DryContactSteps tests call
 * these steps by hand under a fake clock, so delays are exact to the millisecond. The
 * DryContactLine tests that run the line's own thread wait for a state with EventuallyWithin
 * instead.
 */
#include "core/base/KxLogCapture.h"
#include "devices/DirectIO.h"
#include "devices/SocketRS232DI.h"
#include "devices/tests/SiteFake.h"
#include "platform/ModemLines.h"
#include "tests/kit/FakeConnection.h"
#include "platform/Files.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <vector>

KX_BUILD_STAMP();

namespace {

using plat::kLineCTS;
using plat::kLineDCD;
using plat::kLineDSR;
using plat::kLineRI;

// Pin links on the four inputs and the output, as the dry-contact sensors hold them.
struct Contacts
{
    // The links connect to the line passed in, so a Contacts object is declared after its line and
    // thus destroyed before it.
    explicit Contacts(CSocketRS232DI& line)
    {
        for (int pin = 0; pin < 4; ++pin) {
            inputs.push_back(std::make_unique<CDirectInput>());
            EXPECT_EQ(1, inputs.back()->Connect(&line, pin, pin));
        }
        EXPECT_EQ(1, output.Connect(&line, 0, 1));
    }
    // Drains the link's queue, oldest level first, so a second call returns just what arrived in
    // between. Tests call it once and ignore the result to throw away the start report. A lost
    // port does not show up here, since PollValue yields no value for it.
    std::vector<int> Reports(int pin)
    {
        std::vector<int> out;
        int v;
        while (inputs[static_cast<size_t>(pin)]->PollValue(&v))
            out.push_back(v);
        return out;
    }
    // Held by pointer, so a connected link keeps its address when the vector grows.
    std::vector<std::unique_ptr<CDirectInput>> inputs;
    CDirectOutput output;
};

// Member order matters: destruction runs backwards, so the contacts go first, then the line, then
// the fake lines and the clock beneath them.
struct DryContactSteps : ::testing::Test
{
    kit::ScopedFakeClock clock;
    plat::FakeModemLines lines;
    CSocketRS232DI line;
    std::unique_ptr<Contacts> contacts;

    void SetUp() override
    {
        CKxLogCapture::Silence();
        // The name given here comes back in the log text when DTR cannot be switched.
        line.AttachLines(&lines, "COM5");
        contacts = std::make_unique<Contacts>(line);
    }
    // Samples every 2 ms for ms milliseconds, as the running line does.
    void Run(int64_t ms)
    {
        // The clock moves before the sample, so the first sample is 2 ms after the call: Run(20)
        // takes ten samples, and an odd length rounds up, Run(5) taking three over 6 ms. A failed
        // ASSERT here leaves this helper but not the calling test.
        for (int64_t t = 0; t < ms; t += 2) {
            clock.Clock().Advance(2);
            ASSERT_EQ(1, line.PollInputs());
        }
    }
};

// The start reports levels at once, with no PollInputs call and no settling time. DSR, CTS, DCD
// and RI are pins 0 to 3 in that order, so DSR and DCD give 1, 0, 1, 0.
TEST_F(DryContactSteps, StartReportsAllFourLevels)
{
    lines.SetInputs(kLineDSR | kLineDCD);
    line.OnRunChange(1);
    EXPECT_EQ(std::vector<int>{1}, contacts->Reports(0));
    EXPECT_EQ(std::vector<int>{0}, contacts->Reports(1));
    EXPECT_EQ(std::vector<int>{1}, contacts->Reports(2));
    EXPECT_EQ(std::vector<int>{0}, contacts->Reports(3));
    EXPECT_EQ(1, line.GetBit(2));
    EXPECT_NE(0u, lines.Outputs() & plat::kLineRTS); // RTS feeds the contacts
}

TEST_F(DryContactSteps, ShortPulseGivesNoReport)
{
    line.OnRunChange(1);
    // Throws away the start report, so that an empty queue at the end means the pulse gave none.
    contacts->Reports(1);
    lines.SetInputs(kLineCTS);
    // The pulse lasts 20 ms, less than the 25 ms a level must hold. The 100 ms after it show that
    // the report was cancelled and not merely late.
    Run(20);
    lines.SetInputs(0);
    Run(100);
    EXPECT_TRUE(contacts->Reports(1).empty());
}

TEST_F(DryContactSteps, StepIsReportedOnce25msLaterWhateverTheWallClockDoes)
{
    for (const bool setBack : {false, true}) {
        SCOPED_TRACE(setBack ? "wall clock set back an hour" : "steady wall clock");
        // Stopping, clearing the inputs and starting again puts the second pass on the same
        // footing as the first: level 0, with the start report drained.
        line.OnRunChange(0);
        lines.SetInputs(0);
        line.OnRunChange(1);
        contacts->Reports(0);
        lines.SetInputs(kLineDSR);
        ASSERT_EQ(1, line.PollInputs()); // the edge is seen here
        if (setBack) {
            SYSTEMTIME st = clock.Clock().LocalTime();
            // Adding 23 modulo 24 takes one hour off without going negative: 10 gives 33 % 24 = 9.
            st.wHour = static_cast<WORD>((st.wHour + 23) % 24);
            clock.Clock().SetLocalTime(st);
        }
        // The wait counts from the sample that saw the edge. At 24 ms nothing may be reported, and
        // at exactly 25 ms the report must be there, so the limit is inclusive.
        clock.Clock().Advance(24);
        ASSERT_EQ(1, line.PollInputs());
        EXPECT_TRUE(contacts->Reports(0).empty());
        clock.Clock().Advance(1);
        ASSERT_EQ(1, line.PollInputs());
        EXPECT_EQ(std::vector<int>{1}, contacts->Reports(0));
        // The level stays on for another 100 ms, which must not repeat the report.
        Run(100);
        EXPECT_TRUE(contacts->Reports(0).empty());
    }
}

TEST_F(DryContactSteps, BouncesRestartTheWait)
{
    line.OnRunChange(1);
    contacts->Reports(3);
    // RI is on for i = 0, 2, 4 and off for 1 and 3, 10 ms each. The 50 ms in total exceed 25 ms,
    // so a wait that did not restart at each change would have reported by now.
    for (int i = 0; i < 5; ++i) {
        lines.SetInputs(i % 2 ? 0u : static_cast<unsigned>(kLineRI));
        Run(10);
    }
    EXPECT_TRUE(contacts->Reports(3).empty());
    // The last edge was sampled 2 ms into the fifth step, so 8 ms have passed; 30 more make 38,
    // beyond the 25 needed.
    Run(30); // settled on: the last bounce left it on
    EXPECT_EQ(std::vector<int>{1}, contacts->Reports(3));
}

TEST_F(DryContactSteps, DtrFollowsSwitchCommandsAndReportsWhatWasReadBack)
{
    CKxLogCapture log(4);
    line.ServeOutputs(); // the read-all the facet queued: the first state report
    int v = -1;
    ASSERT_EQ(1, contacts->output.PollValue(&v));
    EXPECT_EQ(0, v);
    // Drops what the journal holds from the setup, so the next check sees just the DTR change.
    lines.ClearJournal();

    ASSERT_EQ(1, contacts->output.CmdOn(1));
    line.ServeOutputs();
    EXPECT_EQ(std::vector<std::string>{"DTR on"}, lines.Journal());
    ASSERT_EQ(1, contacts->output.PollValue(&v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(1, log.Count("CSocketRS232DI::ThreadProc", "CDeviceDO::DDOC_SET_SWITCH ON"));

    // The level it has already (2 is on as well): nothing happens, nothing is logged.
    contacts->output.CmdOn(1);
    contacts->output.CmdOn(2);
    line.ServeOutputs();
    EXPECT_EQ(1u, lines.Journal().size());
    EXPECT_EQ(1, log.Count("DDOC_SET_SWITCH"));

    // A port that cannot switch: the output keeps the level the port still has.
    lines.SetFailing(true);
    // The failed switch queues no report, and GetOutput still gives 1. Because that level was
    // kept, the same CmdOn(0) further down counts as a change and is carried out, not skipped as
    // already done.
    contacts->output.CmdOn(0);
    line.ServeOutputs();
    EXPECT_EQ(1, line.GetOutput(0));
    EXPECT_EQ(0, contacts->output.PollValue(&v));
    EXPECT_TRUE(log.Has("CSocketRS232DI::ThreadProc", "DTR of COM5 could not be switched"));
    lines.SetFailing(false);
    contacts->output.CmdOn(0);
    line.ServeOutputs();
    EXPECT_EQ(0, line.GetOutput(0));
    EXPECT_TRUE(log.Has("CDeviceDO::DDOC_SET_SWITCH OFF"));
}

TEST_F(DryContactSteps, SelfTestTogglesEveryInputEachPeriod)
{
    CKxLogCapture log(4);
    // Set before the start, so that the run request is taken by the self-test, as the log line
    // below confirms.
    line.SetSelfTest(1, 1000);
    line.OnRunChange(1);
    EXPECT_TRUE(log.Has("CSocketRS232DI::CSocketRS232DI", "Selftest request for <RUN>, state <STOP>"));
    for (int pin = 0; pin < 4; ++pin)
        EXPECT_EQ(std::vector<int>{0}, contacts->Reports(pin));
    // The start reported 0 on each pin; two steps, called by hand in place of the timer, flip it
    // to 1 and back to 0, and both reports wait in the queue in that order.
    line.SelfTestStep();
    line.SelfTestStep();
    for (int pin = 0; pin < 4; ++pin)
        EXPECT_EQ((std::vector<int>{1, 0}), contacts->Reports(pin));
    EXPECT_EQ(2, log.Count("CSocketRS232DI::CSocketRS232DI", "Selftest\r"));
    line.OnRunChange(0);
    EXPECT_TRUE(log.Has("Selftest request for <STOP>, state <RUN>"));
    EXPECT_TRUE(lines.Journal().size() <= 1); // the port is not touched (RTS only, from the attach)
}

TEST(DryContactLine, CreationTextsAndDemo)
{
    CKxLogCapture::Silence();
    {
        devtest::FakeSite site;
        CSocketRS232DI line;
        // A failed creation returns 0 but still posts one event to the site, with subState 0 and
        // the path in its text.
        EXPECT_EQ(0, line.Create(&site, "/nonexistent/ttyZ", 0, 1000));
        auto events = site.Drain();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ("Can't create 'Dry-contacts on RS232' line </nonexistent/ttyZ>", std::string(GetEventText(events[0])));
        EXPECT_EQ(0, events[0].subState);
        EXPECT_EQ(SOCKET_TYPE_RS232_DI, events[0].index);
        EXPECT_EQ(DEVICE_KIND_RS232_DI, line.GetKind());
        EXPECT_EQ(static_cast<CSocket*>(&line), line.GetSocket());
    }
    // With this site the creation of COM4 succeeds and the line runs without fake lines being
    // attached.
    devtest::FakeSite demo(1);
    CSocketRS232DI line;
    Contacts contacts(line);
    ASSERT_EQ(1, line.Create(&demo, "COM4", 0, 1000));
    auto events = demo.Drain();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("'Dry-contacts on RS232' line <COM4> created", std::string(GetEventText(events[0])));
    EXPECT_EQ(0x00FF00u, events[0].color);
    line.Run();
    // The wait is on pin 3 alone; the loop after it takes for granted that pins 0 to 2 have their
    // reports queued by then.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        contacts.inputs[3]->Poll();
        return contacts.inputs[3]->GetState() != 0;
    }));
    for (int pin = 0; pin < 3; ++pin) {
        EXPECT_EQ(1, contacts.inputs[static_cast<size_t>(pin)]->Poll());
        EXPECT_EQ(CDirectInput::SENSOR_NORMAL, contacts.inputs[static_cast<size_t>(pin)]->GetState());
    }
}

// The real thread on fake lines and the real clock.
TEST(DryContactLine, ThreadReportsPausesAndSurvivesALostPort)
{
    CKxLogCapture::Silence();
    devtest::FakeSite site;
    plat::FakeModemLines lines;
    CSocketRS232DI line;
    Contacts contacts(line);
    // A short retry keeps the wait for the reopening after the loss brief.
    line.SetReopenRetryMs(20);
    // Owner for the line events; the lines stand in for the port.
    ASSERT_EQ(0, line.Create(&site, "/nonexistent/ttyQ", 0, 1000));
    // Clears the event of the failed creation, otherwise the wait for the loss below would be met
    // at once by the old event.
    site.Drain();
    ASSERT_EQ(1, line.OpenOnLines(&lines, "COM7"));
    line.Run();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return contacts.inputs[0]->GetQueue().GetCount() > 0; }));
    EXPECT_EQ(std::vector<int>{0}, contacts.Reports(0));
    lines.SetInputs(kLineDSR);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetBit(0) == 1; }));
    EXPECT_EQ(std::vector<int>{1}, contacts.Reports(0));

    lines.SetFailing(true);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return !site.Drain().empty(); }));
    // The level changes while the port is failing, so the line can learn of it only by reading
    // again after the recovery.
    lines.SetInputs(0);
    lines.SetFailing(false);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetBit(0) == 0; }));

    // Stopped and run again: the levels are reported afresh at the start.
    line.Stop();
    // Changed while the line is stopped: bit 1 can turn on only if the new run reads the inputs
    // afresh.
    lines.SetInputs(kLineCTS);
    line.Run();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetBit(1) == 1; }));
}

// The contacts behind a port that is missing at the creation (an adapter that comes
// late), then lost and back, over a pty with fake modem lines (a pty has none): the line
// opens the port once it is there, every link hears the loss instead of keeping its last
// level, and once the lines read again there is one green record and every level afresh.
TEST(DryContactLine, ContactsHearTheirPortMissingLostAndBack)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty port(dir.Path() + "/ttyDRY");
    ASSERT_TRUE(port.IsValid());
    // Pulled before Create, so the path does not exist when the line first tries to open it.
    port.Pull();
    devtest::FakeSite site;
    plat::FakeModemLines lines;
    lines.SetInputs(kLineDSR);
    CSocketRS232DI line;
    Contacts contacts(line);
    line.SetPortLines(&lines);
    ASSERT_EQ(0, line.Create(&site, port.Path().c_str(), 0, 1000));
    devtest::LineNews news;
    // The counts in news add up over successive Take calls, so the checks below compare totals
    // since the creation.
    news.Take(site, SOCKET_TYPE_RS232_DI);
    EXPECT_EQ(1, news.lost) << "the creation's red record";
    EXPECT_EQ(0, news.back);
    line.Run();
    ::poll(nullptr, 0, 300);
    // 300 ms of a missing port must add no further record: the loss is told once, not at each
    // retry.
    news.Take(site, SOCKET_TYPE_RS232_DI);
    EXPECT_EQ(1, news.lost);
    EXPECT_EQ(0, news.back);
    EXPECT_TRUE(contacts.Reports(0).empty());

    ASSERT_TRUE(port.PutBack());
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return contacts.inputs[0]->GetQueue().GetCount() > 0; }))
        << "the port was not opened when it came";
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        news.Take(site, SOCKET_TYPE_RS232_DI);
        return news.back == 1;
    }));
    EXPECT_EQ(1, news.lost);
    EXPECT_EQ(std::vector<int>{1}, contacts.Reports(0));
    EXPECT_EQ(std::vector<int>{0}, contacts.Reports(1));
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortOpened));
    EXPECT_EQ(1, line.IsCreated());

    lines.SetFailing(true);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        news.Take(site, SOCKET_TYPE_RS232_DI);
        // Two in total: the failed creation and this loss.
        return news.lost == 2;
    }));
    for (auto& input : contacts.inputs) {
        // Poll is called inside the wait, as the loss has to be taken from the link before
        // GetState shows it.
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
            input->Poll();
            return input->GetState() == CDirectInput::SENSOR_NOT_RESPONSE;
        }));
    }
    int value = 0;
    EXPECT_EQ(0, contacts.inputs[0]->PollValue(&value)) << "a loss is no level for a command input";

    // Back with the same levels: each is reported again, after the loss.
    lines.SetFailing(false);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        news.Take(site, SOCKET_TYPE_RS232_DI);
        return news.back == 2;
    }));
    EXPECT_EQ(2, news.lost);
    // The green record alone does not prove that the levels have arrived, so the test waits for
    // pin 3 before draining the links.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return contacts.inputs[3]->GetQueue().GetCount() > 0; }));
    EXPECT_EQ(std::vector<int>{1}, contacts.Reports(0));
    EXPECT_EQ(CDirectInput::SENSOR_ALARM, contacts.inputs[0]->GetState());
    for (int pin = 1; pin < 4; ++pin) {
        EXPECT_EQ(std::vector<int>{0}, contacts.Reports(pin));
        EXPECT_EQ(CDirectInput::SENSOR_NORMAL, contacts.inputs[static_cast<size_t>(pin)]->GetState());
    }
    line.Close();
}

} // namespace
