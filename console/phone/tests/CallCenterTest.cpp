// Call-centre scenarios on the simulated modem and the fake clock, one per test. The
// test thread runs the loop pass by pass; only the modem's message thread and the
// players run on their own.
#include "console/phone/KxVoiceModemCallCenter.h"
#include "console/phone/tests/PhoneFixtures.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

KX_BUILD_STAMP();

namespace {

using S = CKxVoiceModemCallCenter;

class TestCallCenter : public CKxVoiceModemCallCenter
{
public:
    ~TestCallCenter() override { Destroy(); }
    plat::FakeClock* clock = nullptr;
    CKxSimModem* sim = nullptr;

protected:
    // A modem that will not answer costs fake time, not real time.
    int WaitDropStep(int64_t ms) override
    {
        if (clock && sim && sim->DropReply() == CKxSimModem::Reply::Never) {
            clock->Advance(ms);
            return plat::kWaitTimeout;
        }
        return CKxVoiceModemCallCenter::WaitDropStep(ms);
    }
};

class CallCenter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        modem().SetHoldPlayback(true);
        cc.clock = &clk.Clock();
        cc.sim = &modem();
        ASSERT_TRUE(phonetest::WriteBytes(wave, phonetest::MakeWave({})));
        ASSERT_TRUE(cc.Create(0, false));
    }
    CKxSimModem& modem() { return sim.Modem(); }
    // Waits (real time, bounded) for the next event and handles it.
    void Event() { ASSERT_TRUE(cc.Pass(5000)); }
    // Lets the running time-out pass on the fake clock and handles it.
    void Expire()
    {
        const int64_t left = cc.TimeLeft();
        ASSERT_GE(left, 0) << "no time-out runs";
        clk.Clock().Advance(left);
        ASSERT_TRUE(cc.Pass(0));
    }
    PHONE_COMMAND Message(const char* number, int priority = 0, int repeat = 1)
    {
        PHONE_COMMAND c = phonetest::Command(number, priority);
        c.messageKind = KX_PLAY_WAVE;
        KxCopyText(c.message, sizeof c.message, wave);
        c.repeat = repeat;
        return c;
    }
    // Dials the first queued command and answers it.
    void DialAndAnswer()
    {
        Event(); // command: dialled
        ASSERT_EQ(cc.GetState(), S::STATE_CALLING);
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem().IsMonitoring(); }));
        modem().Answer();
        Event(); // connect: welcome
    }
    // The current playing ends.
    void Finish()
    {
        auto sink = modem().LastSink();
        ASSERT_TRUE(sink);
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sink->IsHolding(); }));
        sink->Release();
        Event();
    }

    CKxLogCapture log{8};
    kit::ScopedFakeClock clk;
    phonetest::SimService sim{1};
    plat::TempDir dir;
    std::string wave = plat::JoinPath(dir.Path(), "alarm.wav");
    TestCallCenter cc;
};

} // namespace

TEST_F(CallCenter, TheMessagePlaysRepeatPlusOneTimesThenTheCallEnds)
{
    const PHONE_COMMAND c = Message("5551", 0, 2);
    cc.Call(&c);
    DialAndAnswer();
    EXPECT_EQ(cc.TimeLeft(), 20000);
    modem().PressDigit('5');
    Event();
    EXPECT_EQ(cc.GetState(), S::STATE_MESSAGE);
    EXPECT_EQ(cc.TimeLeft(), 60000);
    Finish();
    Finish();
    EXPECT_EQ(cc.GetState(), S::STATE_MESSAGE);
    Finish();
    // Hung up right after the last playing: the time-out is due at once.
    EXPECT_EQ(cc.GetState(), S::STATE_HANGUP);
    EXPECT_EQ(cc.TimeLeft(), 0);
    ASSERT_TRUE(cc.Pass(0));
    EXPECT_EQ(cc.GetState(), S::STATE_IDLE);
    EXPECT_EQ(modem().Drops(), 1);
    EXPECT_EQ(modem().LastSink()->Drains(), 3);
    EXPECT_EQ(modem().LastSink()->SampleCount(), 3u * 800u);
    EXPECT_EQ(cc.TimeLeft(), 10000); // the pause
    Expire();
    EXPECT_TRUE(log.Has("Command queue is empty"));
    EXPECT_EQ(cc.TimeLeft(), plat::kInfinite);
}

TEST_F(CallCenter, NoKeyHangsUpPausesAndRedialsThenTheNextCommandFollows)
{
    PHONE_COMMAND a = Message("1001", 5);
    a.redials = 1;
    const PHONE_COMMAND b = Message("2002", 1);
    cc.Call(&a);
    cc.Call(&b);
    DialAndAnswer();
    Expire(); // no key within the dial time
    EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    EXPECT_EQ(modem().Drops(), 1);
    EXPECT_EQ(cc.TimeLeft(), 10000);
    Expire();
    EXPECT_TRUE(log.Has("Redial 0 number <1001>"));
    EXPECT_EQ(cc.GetState(), S::STATE_CALLING);
    Expire();
    Expire(); // no redial left
    EXPECT_EQ(cc.GetState(), S::STATE_IDLE);
    Expire();
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"1001", "1001", "2002"}));
    EXPECT_TRUE(log.Has("Dial new number <2002>"));
}

TEST_F(CallCenter, PrioritiesOneFiveFiveAreServedFiveFiveOne)
{
    const PHONE_COMMAND c1 = Message("111", 1), c5a = Message("555", 5), c5b = Message("556", 5);
    for (const PHONE_COMMAND* c : {&c1, &c5a, &c5b}) {
        PHONE_COMMAND busy = *c;
        busy.redials = 0;
        cc.Call(&busy);
    }
    EXPECT_EQ(cc.QueuedNumbers(), (std::vector<std::string>{"555", "556", "111"}));
    EXPECT_TRUE(log.Has("New call added <556>"));
    Event();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem().IsMonitoring(); }));
        modem().Busy();
        Event();  // busy: the time-out at once
        ASSERT_TRUE(cc.Pass(0)); // hang up
        Expire(); // the pause; no redial
        Expire(); // the next command
    }
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"555", "556", "111"}));
}

TEST_F(CallCenter, AHigherPriorityEndsTheCallWhichIsNotResumed)
{
    const PHONE_COMMAND five = Message("5000", 5), nine = Message("9000", 9), also5 = Message("5001", 5);
    cc.Call(&five);
    DialAndAnswer();
    cc.Call(&also5); // not more urgent: the call goes on
    Event();
    EXPECT_EQ(cc.GetState(), S::STATE_CALLING);
    cc.Call(&nine);
    Event();
    EXPECT_EQ(cc.GetState(), S::STATE_IDLE);
    EXPECT_EQ(modem().Drops(), 1);
    EXPECT_EQ(cc.TimeLeft(), 10000);
    Expire();
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"5000", "9000"}));
    EXPECT_EQ(cc.QueuedNumbers(), (std::vector<std::string>{"5001"}));
}

TEST_F(CallCenter, CancelAllDuringTheMessageEndsTheCallAndIdlesWithoutLimit)
{
    const PHONE_COMMAND c = Message("777", 0, 5), other = Message("778");
    cc.Call(&c);
    cc.Call(&other);
    DialAndAnswer();
    modem().PressDigit('1');
    Event();
    ASSERT_EQ(cc.GetState(), S::STATE_MESSAGE);
    cc.CancelAll();
    EXPECT_TRUE(cc.QueuedNumbers().empty());
    Event();
    EXPECT_EQ(cc.GetState(), S::STATE_HANGUP);
    ASSERT_TRUE(cc.Pass(0));
    EXPECT_EQ(modem().Drops(), 1);
    Expire();
    EXPECT_EQ(cc.TimeLeft(), plat::kInfinite);
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"777"}));
}

TEST_F(CallCenter, AHangUpByTheCalledPartyDuringTheWelcomeLeadsToARedial)
{
    PHONE_COMMAND c = Message("4242");
    c.welcomeKind = KX_PLAY_WAVE;
    KxCopyText(c.welcome, sizeof c.welcome, wave);
    cc.Call(&c);
    DialAndAnswer();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem().LastSink()->IsHolding(); }));
    modem().HangUpRemote();
    Event();
    EXPECT_EQ(cc.TimeLeft(), 0);
    ASSERT_TRUE(cc.Pass(0));
    EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    Expire();
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"4242", "4242"}));
    EXPECT_EQ(cc.CurrentCommand().redials, 2);
}

TEST_F(CallCenter, AWelcomeEndingJustBeforeTheKeyIsNotCountedAsAMessage)
{
    PHONE_COMMAND c = Message("4343", 0, 1);
    c.welcomeKind = KX_PLAY_WAVE;
    KxCopyText(c.welcome, sizeof c.welcome, wave);
    cc.Call(&c);
    DialAndAnswer();
    auto sink = modem().LastSink();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sink->IsHolding(); }));
    sink->Release(); // the welcome ends, and its end waits in the queue
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return log.Has("CKxWavePlayer::OnWaveDone", "DONE"); }));
    modem().PressDigit('9');
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return log.Has("CKxModem::OnModemDigit", "Digit 9"); }));
    Event(); // the key: the message starts
    ASSERT_EQ(cc.GetState(), S::STATE_MESSAGE);
    ASSERT_TRUE(cc.Pass(0)); // nothing more is due
    EXPECT_EQ(cc.CurrentCommand().repeat, 1);
    EXPECT_EQ(cc.GetState(), S::STATE_MESSAGE);
}

TEST_F(CallCenter, AModemThatNeverAnswersTheDropReleasesTheCallAtItsLimit)
{
    modem().SetDropReply(CKxSimModem::Reply::Never);
    const PHONE_COMMAND c = Message("31");
    cc.Call(&c);
    DialAndAnswer();
    const int64_t before = clk.Clock().MonotonicMs() + cc.TimeLeft();
    Expire(); // no key: the hang-up waits for a reply that never comes
    EXPECT_EQ(clk.Clock().MonotonicMs() - before, CKxModem::kDropLimitMs);
    EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    EXPECT_FALSE(modem().IsOpen());
    EXPECT_TRUE(log.Has("No reply within"));
}

TEST_F(CallCenter, AFailedDialIsOneAttemptAndUsesTheRedials)
{
    modem().SetMakeCallReply(CKxSimModem::Reply::Refuse);
    PHONE_COMMAND c = Message("66");
    c.redials = 2;
    cc.Call(&c);
    Event();
    EXPECT_TRUE(log.Has("Can not dial"));
    EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    modem().SetMakeCallReply(CKxSimModem::Reply::Succeed);
    Expire();
    EXPECT_EQ(cc.GetState(), S::STATE_CALLING);
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"66", "66"}));
}

// Nothing connects, so no attempt waits the pause: the four attempts take 5 ms each and
// the call queued behind starts right after them.
TEST_F(CallCenter, ANumberRefusedAtEveryDialIsGivenUpQuicklyAndTheNextCallFollows)
{
    modem().SetMakeCallReply(CKxSimModem::Reply::Refuse);
    const PHONE_COMMAND refused = Message("66", 5), next = Message("77", 1);
    ASSERT_EQ(refused.redials, 3);
    cc.Call(&refused);
    cc.Call(&next);
    const int64_t start = clk.Clock().MonotonicMs();
    Event(); // the first dial
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(log.Count("Can not dial"), attempt);
        EXPECT_EQ(cc.TimeLeft(), 5);
        Expire(); // a redial
    }
    EXPECT_EQ(log.Count("Can not dial"), 4);
    EXPECT_EQ(cc.TimeLeft(), 5);
    modem().SetMakeCallReply(CKxSimModem::Reply::Succeed);
    Expire(); // no redial left
    EXPECT_EQ(cc.GetState(), S::STATE_IDLE);
    Expire(); // the next command
    EXPECT_EQ(cc.GetState(), S::STATE_CALLING);
    EXPECT_STREQ(cc.CurrentCommand().number, "77");
    EXPECT_EQ(clk.Clock().MonotonicMs() - start, 20);
    EXPECT_EQ(modem().Dialled(), (std::vector<std::string>{"66", "66", "66", "66", "77"}));
}

// Refused before the modem, as a failed dial: each attempt is one "Can not dial" and the
// redials run out.
TEST_F(CallCenter, ANumberThatIsNotDialableNeverReachesTheModemAndUsesTheRedials)
{
    PHONE_COMMAND c = Message("12;ATH");
    c.redials = 2;
    cc.Call(&c);
    Event();
    EXPECT_EQ(log.Count("Number <12;ATH> is not dialable"), 1);
    EXPECT_EQ(log.Count("Can not dial"), 1);
    EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    for (int attempt = 2; attempt <= 3; ++attempt) {
        Expire();
        EXPECT_EQ(log.Count("Can not dial"), attempt);
        EXPECT_EQ(cc.GetState(), S::STATE_REDIAL);
    }
    EXPECT_EQ(cc.CurrentCommand().redials, 0);
    Expire();
    EXPECT_EQ(cc.GetState(), S::STATE_IDLE);
    EXPECT_EQ(log.Count("Can not dial"), 3);
    EXPECT_EQ(log.Count("is not dialable"), 3);
    EXPECT_TRUE(modem().Dialled().empty());
}

TEST_F(CallCenter, AMessageThatCannotBePlayedEndsTheCall)
{
    PHONE_COMMAND c = Message("88");
    KxCopyText(c.message, sizeof c.message, plat::JoinPath(dir.Path(), "missing.wav"));
    cc.Call(&c);
    DialAndAnswer();
    modem().PressDigit('2');
    Event();
    EXPECT_TRUE(log.Has("m_WaveFile.Load( \""));
    EXPECT_TRUE(log.Has("Can't play message wave"));
    EXPECT_EQ(cc.GetState(), S::STATE_HANGUP);
}

// The thread of its own dials; the user-interface calls never wait for that dial.
TEST(CallCenterThread, CallAndCancelAllDoNotWaitForADial)
{
    CKxLogCapture log(0);
    phonetest::SimService sim(1);
    sim.Modem().SetDialGate(true);
    CKxVoiceModemCallCenter cc;
    ASSERT_TRUE(cc.Create(0, true));
    const PHONE_COMMAND a = phonetest::Command("100"), b = phonetest::Command("200", 3);
    cc.Call(&a);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sim.Modem().IsInDial(); }));
    // The dial is held inside the modem: were the queue lock held, these would hang.
    EXPECT_TRUE(cc.Call(&b));
    EXPECT_EQ(cc.QueuedNumbers(), (std::vector<std::string>{"200"}));
    EXPECT_TRUE(cc.CancelAll());
    EXPECT_TRUE(sim.Modem().IsInDial());
    sim.Modem().ReleaseDial();
    cc.Destroy();
}

// Demo mode: the modem answers and the key comes at once; the thread runs the whole call.
TEST(CallCenterThread, ADemoCallPlaysTheMessageAndHangsUp)
{
    CKxLogCapture log(4);
    auto service = KxMakeDemoLineService(1);
    CKxLineService::Install(service);
    auto* modem = static_cast<CKxSimModem*>(service->Devices()[0].get());
    plat::TempDir dir;
    const std::string wave = plat::JoinPath(dir.Path(), "m.wav");
    ASSERT_TRUE(phonetest::WriteBytes(wave, phonetest::MakeWave({})));
    {
        CKxVoiceModemCallCenter cc;
        ASSERT_TRUE(cc.Create(0, true));
        PHONE_COMMAND c = phonetest::Command("112");
        c.messageKind = KX_PLAY_WAVE;
        KxCopyText(c.message, sizeof c.message, wave);
        cc.Call(&c);
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem->Drops() == 1; }));
        EXPECT_EQ(modem->Dialled(), (std::vector<std::string>{"112"}));
        EXPECT_EQ(modem->LastSink()->SampleCount(), 2u * 800u);
        cc.Destroy();
    }
    EXPECT_EQ(log.Count("CKxVoiceModemCallCenter::OnDigit"), 1);
    CKxLineService::Install(nullptr);
}
