// The voice modem line on the simulated modem: call states, replies, digits, drops.
#include "console/phone/KxModem.h"
#include "console/phone/tests/CallNotes.h"
#include "console/phone/tests/PhoneFixtures.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <mutex>

KX_BUILD_STAMP();

namespace {

// Records the callbacks; the waiting hang-up runs on the fake clock when the modem is
// known not to answer.
class Recorder : public phonetest::CallNotes<CKxVoiceModem>
{
public:
    // Ends the modem's work while this class and its notes still exist. Left to the base
    // destructor, a late callback would no longer reach these overrides and could find the lists
    // gone.
    ~Recorder() override { CKxModem::Destroy(); }
    // Needed only together with silentModem; without it the hang-up waits in real time.
    plat::FakeClock* clock = nullptr;
    bool silentModem = false;
    int dropWaits = 0; // waits of the hang-up for a reply

protected:
    void OnModemIdle() override { Note("idle"); }
    void OnModemProceeding() override { Note("proceeding"); }
    void OnModemDialing() override { Note("dialing"); }
    // With a silent modem, moves the fake clock on by the step and reports a timeout, so the whole
    // drop limit passes at once. Otherwise the real wait runs. Both ways are counted.
    int WaitDropStep(int64_t ms) override
    {
        ++dropWaits;
        if (silentModem && clock) {
            clock->Advance(ms);
            return plat::kWaitTimeout;
        }
        return CKxVoiceModem::WaitDropStep(ms);
    }
};

} // namespace

TEST(LineErrors, OwnCodesWithTheTwoPinnedNames)
{
    // The cast is needed because codes with the top bit set do not fit a positive LONG. Codes
    // without a name, 0 among them, give "UNKNOWN" and not null.
    EXPECT_STREQ(LineErrorName(static_cast<LONG>(0x80000049)), "LINEERR_OPERATIONUNAVAIL");
    EXPECT_STREQ(LineErrorName(static_cast<LONG>(0x80000031)), "UNKNOWN");
    EXPECT_STREQ(LineErrorName(0), "UNKNOWN");
    EXPECT_STREQ(LineErrorName(LINEERR_INVALADDRESS), "LINEERR_INVALADDRESS");
}

// Depends on no SimService being alive, as its destructor removes the installed service.
TEST(Modem, WithoutALineServiceCreateFailsAsOperationUnavailable)
{
    CKxLogCapture log(4);
    CKxModem m;
    EXPECT_FALSE(m.Create());
    EXPECT_TRUE(log.Has("lineInitializeEx failed with 0x80000049(LINEERR_OPERATIONUNAVAIL)"));
    char name[8];
    EXPECT_FALSE(m.GetDeviceName(0, name, sizeof name));
}

// The modem is declared after the service and so is destroyed first, while the simulated devices
// are still installed.
class ModemOnSim : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(modem.Create()); }
    // The call comes up some time after Dial returns, so the state is polled up to a limit.
    bool Up() { return kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem.GetCallState() == CKxModem::STATE_UP; }); }

    CKxLogCapture log{8};
    phonetest::SimService sim{2};
    Recorder modem;
};

TEST_F(ModemOnSim, DeviceNamesAreCutToTheBuffer)
{
    EXPECT_EQ(modem.GetDeviceCount(), 2u);
    char name[64];
    ASSERT_TRUE(modem.GetDeviceName(1, name, sizeof name));
    EXPECT_STREQ(name, "Sim modem 1");
    // Room for three characters and the terminator: "Sim modem 1" becomes "Sim" and the call still
    // succeeds. Index 2 fails because two devices have indexes 0 and 1.
    char tiny[4];
    ASSERT_TRUE(modem.GetDeviceName(1, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "Sim");
    EXPECT_FALSE(modem.GetDeviceName(2, name, sizeof name));
}

TEST_F(ModemOnSim, DigitsArriveAsCharacterCodeLess48)
{
    ASSERT_TRUE(modem.Dial(0, "123"));
    ASSERT_TRUE(Up());
    modem.MonitorDigits(TRUE);
    sim.Modem().PressDigit('5');
    sim.Modem().PressDigit('#');
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem.Digits().size() == 2; }));
    // '5' is code 53 and gives 5; '#' is code 35 and gives -13, so keys other than digits can come
    // out negative.
    EXPECT_EQ(modem.Digits(), (std::vector<int>{5, -13}));
}

TEST_F(ModemOnSim, DeviceIdWhileTheCallIsPendingIsRefused)
{
    // Without a reply the call stays pending, which holds the state still for the refusal check.
    // ReplyMakeCall(0) then completes it and the same request succeeds.
    sim.Modem().SetMakeCallReply(CKxSimModem::Reply::Never);
    ASSERT_TRUE(modem.Dial(0, "123"));
    KxAudioSinkPtr sink;
    EXPECT_FALSE(modem.GetDeviceID(&sink, "wave/out"));
    EXPECT_TRUE(log.Has("Invalid call state <0>"));
    sim.Modem().ReplyMakeCall(0);
    ASSERT_TRUE(Up());
    EXPECT_TRUE(modem.GetDeviceID(&sink, "wave/out"));
    EXPECT_EQ(sink, sim.Modem().LastSink());
}

TEST_F(ModemOnSim, DialWhileACallIsUpDropsItFirstAndReopens)
{
    ASSERT_TRUE(modem.Dial(0, "111"));
    ASSERT_TRUE(Up());
    ASSERT_TRUE(modem.Dial(0, "222"));
    // Read straight after the second Dial returns: the old call was dropped and released once,
    // inside Dial, before the new number went out.
    EXPECT_EQ(sim.Modem().Drops(), 1);
    EXPECT_EQ(sim.Modem().Deallocations(), 1);
    EXPECT_TRUE(log.Has("Drop ID is"));
    EXPECT_EQ(sim.Modem().Dialled(), (std::vector<std::string>{"111", "222"}));
    ASSERT_TRUE(Up());
    EXPECT_TRUE(sim.Modem().IsOpen());
}

TEST_F(ModemOnSim, ANumberThatIsNotDialableNeverReachesTheModem)
{
    // The ';' makes the address invalid, so nothing is dialled, not even the leading 123, and the
    // modem stays idle.
    EXPECT_FALSE(modem.Dial(0, "123;ATH"));
    EXPECT_TRUE(log.Has("lineMakeCall failed with 0x80000103(LINEERR_INVALADDRESS)"));
    EXPECT_TRUE(sim.Modem().Dialled().empty());
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_IDLE);
}

TEST_F(ModemOnSim, ARefusedDropCountsAsDropped)
{
    sim.Modem().SetDropReply(CKxSimModem::Reply::Refuse);
    ASSERT_TRUE(modem.Dial(0, "111"));
    ASSERT_TRUE(Up());
    // Starts the count at the hang-up, leaving out any earlier wait.
    modem.dropWaits = 0;
    EXPECT_TRUE(modem.Hangup());
    EXPECT_EQ(modem.dropWaits, 0); // no reply will come: nothing to wait for
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_IDLE);
    EXPECT_FALSE(sim.Modem().IsOpen());
    EXPECT_TRUE(log.Has("lineDrop failed with"));
}

TEST_F(ModemOnSim, ADropThatIsNeverAnsweredEndsAtItsLimit)
{
    kit::ScopedFakeClock clk;
    modem.clock = &clk.Clock();
    sim.Modem().SetDropReply(CKxSimModem::Reply::Never);
    ASSERT_TRUE(modem.Dial(0, "111"));
    ASSERT_TRUE(Up());
    // Set only once the call is up, so the simulated time is spent on the hang-up alone.
    modem.silentModem = true;
    const int64_t start = clk.Clock().MonotonicMs();
    EXPECT_TRUE(modem.Hangup());
    // Equality, not a lower bound: the steps passed to WaitDropStep must add up to the limit
    // exactly, with no overshoot.
    EXPECT_EQ(clk.Clock().MonotonicMs() - start, CKxModem::kDropLimitMs);
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_IDLE);
    EXPECT_FALSE(sim.Modem().IsOpen());
    EXPECT_TRUE(log.Has("No reply within 10000 ms"));
}

TEST_F(ModemOnSim, CallStatesReachTheCallbacksInOrder)
{
    ASSERT_TRUE(modem.Dial(0, "111"));
    sim.Modem().Answer();
    sim.Modem().Busy();
    sim.Modem().HangUpRemote();
    // Callbacks may arrive after the calls above return, so the count is awaited before the order
    // is compared. Idle is noted too, so a stray idle callback would fail the comparison.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem.Seen().size() == 5; }));
    EXPECT_EQ(modem.Seen(), (std::vector<std::string>{"dialing", "proceeding", "connect", "busy", "disconnect"}));
}
