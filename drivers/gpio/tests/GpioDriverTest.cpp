// The GPIO base and the modem-line driver, pass by pass on the virtual clock, with
// fake modem lines behind a real pty.
#include "drivers/gpio/KxDeviceGPIOCOM.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "drivers/gpio/tests/GpioRecorder.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using gpiotest::Note;
using G = CKxNetMessageGPIO;

// ---------------------------------------------------------------------------
// Base driver

TEST(GpioBase, PostersCheckPinsAndTakeOneCommand)
{
    CKxLogCapture log;
    gpiotest::HookedGPIO d;
    ASSERT_EQ(d.Create(4, 2), 1);
    // Two outputs are pins 0 and 1, so 2 is the first number past the end.
    EXPECT_EQ(d.CmdSetOutput(2, 1), 0); // no output 2
    EXPECT_EQ(d.CmdSetOutput(-1, 1), 0);
    EXPECT_EQ(d.CmdGetInput(4), 0);
    // Refused posts must not occupy the mailbox.
    EXPECT_EQ(d.IsReady(), 1);
    EXPECT_EQ(d.CmdSetOutput(1, 0), 1);
    EXPECT_EQ(d.CmdGetInputAll(), 0); // busy
    // The first command comes out, so the refused one did not overwrite it. Taking it empties the
    // slot, and the next take gives 0.
    EXPECT_EQ(d.TakeCommand(), G::CMD_SET_OUTPUT);
    EXPECT_EQ(d.TakeCommand(), 0);
}

TEST(GpioBase, ChangesAreAnnouncedWithTheirPinNumberAcrossGroups)
{
    CKxLogCapture log;
    kit::ScopedFakeClock clk;
    gpiotest::HookedGPIO d;
    // 40 inputs need two groups: pins 0 to 31 are in group 0, pins 32 to 39 in group 1.
    ASSERT_EQ(d.Create(40, 0), 1);
    // Initial levels are the starting point for comparison; even the raised pin 0 must not reach
    // the hook.
    ASSERT_EQ(d.InitInputState(0, 0x1), 1);
    ASSERT_EQ(d.InitInputState(1, 0x0), 1);
    EXPECT_TRUE(d.hooked.empty());

    EXPECT_EQ(d.UpdateInputState(1, 0x2), 1);
    // Bit 1 of group 1 is pin 1 x 32 + 1 = 33.
    EXPECT_EQ(d.hooked, (std::vector<std::pair<int, int>>{{33, 1}}));
    // Unchanged levels announce nothing.
    clk.Clock().Advance(5);
    d.UpdateInputState(1, 0x2);
    d.UpdateInputState(0, 0x1);
    EXPECT_EQ(d.hooked.size(), 1u);
    // A fall inside the window is announced as well: this is no debounce.
    d.UpdateInputState(1, 0x0);
    EXPECT_EQ(d.hooked.back(), std::make_pair(33, 0));
    // The pin list carries the reported level.
    const int32_t* pins = d.GetInputPins();
    // Element 0 is the count. Pin p has its number at 1 + 2 x p and its level one further, so the
    // level of pin 33 is element 68.
    EXPECT_EQ(pins[0], 40);
    EXPECT_EQ(pins[1 + 2 * 0], 0);
    EXPECT_EQ(pins[1 + 2 * 0 + 1], 1);
    EXPECT_EQ(pins[1 + 2 * 33 + 1], 0);
}

TEST(GpioBase, GroupsBeyondThePinsAreRefused)
{
    CKxLogCapture log(0);
    gpiotest::HookedGPIO d;
    // 32 inputs exactly fill group 0, which makes group 1 the first one out of range for inputs
    // and outputs alike.
    ASSERT_EQ(d.Create(32, 16), 1);
    DWORD levels = 0;
    EXPECT_EQ(d.InitInputState(1, 0), 0);
    EXPECT_EQ(d.UpdateInputState(1, 0), 0);
    EXPECT_EQ(d.SetOutputState(1, 1, 1), 0);
    EXPECT_EQ(d.GetInputState(1, &levels), 0);
    EXPECT_EQ(d.UpdateInputState(-1, 0), 0);
    // One line for each of the five refusals above, the negative group included.
    EXPECT_EQ(log.Count("Group number is too big"), 5);

    // Only the pins of the mask change; the last group stops at the pin count.
    EXPECT_EQ(d.SetOutputState(0, 0x0005, 0xFFFF), 1);
    const int32_t* out = d.GetOutputPins();
    EXPECT_EQ(out[0], 16);
    // Mask 0x0005 selects pins 0 and 2. Pin 1 stays low although its bit in the levels is set.
    EXPECT_EQ(out[1 + 2 * 0 + 1], 1);
    EXPECT_EQ(out[1 + 2 * 1 + 1], 0);
    EXPECT_EQ(out[1 + 2 * 2 + 1], 1);
    EXPECT_EQ(d.Create(-1, 2), 0);
    EXPECT_TRUE(log.Has("Can't allocate memory for inputs state"));
}

// ---------------------------------------------------------------------------
// Pin lists in messages

TEST(GpioMessage, PinStatesAreCheckedAgainstTheBlock)
{
    // Makes a list body whose count can disagree with the pairs that follow. Each value is the low
    // bit of its pin, so a pair read from the wrong offset would show. The code byte is not part
    // of it; Build adds that.
    auto block = [](int32_t count, int pairs) {
        std::vector<BYTE> b(4 + 8 * static_cast<size_t>(pairs), 0);
        std::memcpy(b.data(), &count, 4);
        for (int i = 0; i < pairs; ++i)
        {
            int32_t pin = i, value = i & 1;
            std::memcpy(b.data() + 4 + 8 * i, &pin, 4);
            std::memcpy(b.data() + 8 + 8 * i, &value, 4);
        }
        return b;
    };
    // With its code byte a block has 5 + 8 x pairs bytes. Count 4 needs 37, so three pairs (29
    // bytes) are refused; count 1 needs 13 and passes with 21. The huge count times 8 would wrap
    // to -8 in 32 bits and slip through a narrower comparison.
    struct Case
    {
        const char* name;
        int32_t count;
        int pairs;
        bool ok;
    } cases[] = {
        {"empty list", 0, 0, true},
        {"four pairs", 4, 4, true},
        {"one pair missing", 4, 3, false},
        {"count without pair, 12 bytes", 1, 0, false},
        {"negative count", -1, 1, false},
        {"huge count", 0x7FFFFFFF, 2, false},
        {"fewer announced than sent", 1, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> b = block(c.count, c.pairs);
        // One pair needs 13 bytes, so 12 is the largest block that must still be refused.
        if (c.pairs == 0 && c.count == 1)
            b.resize(11); // a 12-byte block, code byte included
        CKxNetMessageGPIO msg;
        ASSERT_EQ(msg.Build(G::EVT_GET_INPUT_ALL, b.data(), static_cast<int>(b.size()), 1), 1);
        // No case announces -5, so a successful call that failed to set n would be noticed.
        int n = -5;
        const BYTE* states = msg.GetPinStates(&n);
        EXPECT_EQ(states != nullptr, c.ok);
        if (states)
        {
            EXPECT_EQ(n, c.count);
            for (int i = 0; i < n; ++i)
            {
                int pin = -1, value = -1;
                CKxNetMessageGPIO::GetPinState(states, i, &pin, &value);
                EXPECT_EQ(pin, i);
                EXPECT_EQ(value, i & 1);
            }
        }
    }
    // Building: a count whose pairs no block can hold is refused before any byte of the
    // caller's list past its count is read (the product wrapped an int before).
    const struct
    {
        // 1 << 16 pairs take exactly kMaxListBytes, 524292 bytes, and one pair more is refused.
        // 0x10000000 pairs would need 2147483652 bytes, just past what an int holds.
        int32_t count;
        bool ok;
    } builds[] = {{0, true}, {2, true}, {-1, false}, {1 << 16, true}, {(1 << 16) + 1, false},
                  {0x10000000, false}, {0x7FFFFFFF, false}};
    for (const auto& c : builds)
    {
        SCOPED_TRACE(c.count);
        std::vector<int32_t> list(c.ok ? 1 + 2 * static_cast<size_t>(c.count) : 1, 7);
        list[0] = c.count;
        CKxNetMessageGPIO msg;
        ASSERT_EQ(msg.BuildEvtGetInputAll(list.data()), c.ok ? 1 : 0);
        if (c.ok) {
            // Code byte, count and pairs: two pairs make 1 + 4 + 16 = 21 bytes.
            EXPECT_EQ(msg.GetSize(), 5 + 8 * c.count);
        }
    }

    CKxNetMessageGPIO tiny;
    // A block with nothing but the code byte is too short to hold a count; the message after it
    // has no block at all.
    tiny.Build(G::EVT_GET_INPUT_ALL, nullptr, 0, 1);
    EXPECT_EQ(tiny.GetPinStates(), nullptr);
    EXPECT_EQ(CKxNetMessageGPIO().GetPinStates(), nullptr);
}

// ---------------------------------------------------------------------------
// Modem-line driver

class GpioCom : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        // Has to come before Open, which already drives the outputs and reads the inputs.
        dev.SetModemLines(&lines);
    }
    void Open(unsigned inputs = 0)
    {
        // Inputs are set first because Open takes them as the known state. The journal is cleared
        // afterwards so that it lists only switches made by the test, not those of Open.
        lines.SetInputs(inputs);
        ASSERT_EQ(dev.Open(pty.Path().c_str()), 1);
        lines.ClearJournal();
    }
    std::vector<Note> Pass()
    {
        // One pass, then the notes it left; taking them keeps each check to its own pass.
        dev.ReadWriteProc();
        return dev.Take();
    }

    CKxLogCapture log{8};
    kit::ScopedFakeClock clk;
    // Open accepts only a terminal, so the pty supplies one while the fake lines stand in for its
    // modem lines.
    kit::PtyPair pty;
    plat::FakeModemLines lines;
    gpiotest::Recorder<CKxDeviceGPIOCOM> dev;
};

TEST_F(GpioCom, OpenRaisesBothOutputs)
{
    lines.SetInputs(0);
    ASSERT_EQ(dev.Open(pty.Path().c_str()), 1);
    // The stored levels start at 1 for both pins, and Open writes them to the lines.
    EXPECT_EQ(lines.Outputs(), plat::kLineRTS | plat::kLineDTR);
    EXPECT_TRUE(log.Has("i:4,o:2"));
}

TEST_F(GpioCom, SetOutputSwitchesOnlyOnChange)
{
    Open();
    ASSERT_EQ(dev.CmdSetOutput(1, 0), 1);
    // A note holds the kind, the pin (or the command of an error), the value, the error text and
    // the list.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"set", 1, 0, "", {}}}));
    EXPECT_EQ(lines.Journal(), (std::vector<std::string>{"DTR off"}));
    EXPECT_EQ(lines.Outputs(), plat::kLineRTS);
    ASSERT_EQ(dev.CmdSetOutput(1, 0), 1);
    // The repeated command is confirmed again, but the journal does not grow because the line
    // already has that level.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"set", 1, 0, "", {}}}));
    EXPECT_EQ(lines.Journal().size(), 1u);
    ASSERT_EQ(dev.CmdSetOutput(0, 0), 1);
    Pass();
    ASSERT_EQ(dev.CmdSetOutput(0, 1), 1);
    Pass();
    EXPECT_EQ(lines.Journal(), (std::vector<std::string>{"DTR off", "RTS off", "RTS on"}));

    EXPECT_EQ(dev.CmdSetOutput(2, 1), 0);
    // The refused post left the mailbox empty, so the pass has nothing to answer or switch.
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(lines.Journal().size(), 3u);

    ASSERT_EQ(dev.CmdGetOutputAll(), 1);
    auto n = Pass();
    ASSERT_EQ(n.size(), 1u);
    // Count 2, then pin 0 at 1 and pin 1 at 0, as the commands above left them.
    EXPECT_EQ(n[0].list, (std::vector<int32_t>{2, 0, 1, 1, 0}));
}

TEST_F(GpioCom, FailedSwitchIsNotConfirmed)
{
    Open();
    // This makes both switching and status reads fail. The failed read in the same pass is only
    // logged, so one note is expected.
    lines.SetFailing(true);
    ASSERT_EQ(dev.CmdSetOutput(0, 0), 1);
    auto n = Pass();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0], (Note{"error", G::CMD_SET_OUTPUT, 0, "Can't switch RTS", {}}));
    // The stored level must stay at the old one; otherwise the retry below would count as no
    // change and never reach the line.
    EXPECT_EQ(dev.GetOutputLevel(0), 1);
    // A failed command still frees the mailbox.
    EXPECT_EQ(dev.IsReady(), 1);
    lines.SetFailing(false);
    ASSERT_EQ(dev.CmdSetOutput(0, 0), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"set", 0, 0, "", {}}}));
    EXPECT_EQ(lines.Journal(), (std::vector<std::string>{"RTS off"}));
}

TEST_F(GpioCom, UnsupportedCommand)
{
    Open();
    // Posting works because pin 0 exists; the command is turned down only when the pass serves it.
    ASSERT_EQ(dev.CmdGetOutput(0), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"error", G::CMD_GET_OUTPUT, 0, "UNSUPPORTED", {}}}));
    EXPECT_TRUE(log.Has("received unsupported command 4"));
    EXPECT_EQ(dev.IsReady(), 1);
}

TEST_F(GpioCom, CtsPulseGivesTwoChanges)
{
    Open();
    EXPECT_TRUE(Pass().empty());
    lines.SetInputs(plat::kLineCTS);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 1, 1, "", {}}}));
    clk.Clock().Advance(4);
    lines.SetInputs(0);
    // The clock has moved only a little since the rise, and the fall is announced all the same.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 1, 0, "", {}}}));
    clk.Clock().Advance(100);
    // The passing of time alone must not repeat or add an event.
    EXPECT_TRUE(Pass().empty());
}

TEST_F(GpioCom, EachLineIsItsPin)
{
    Open();
    const struct
    {
        unsigned bit;
        int pin;
    } map[] = {{plat::kLineDSR, 0}, {plat::kLineCTS, 1}, {plat::kLineDCD, 2}, {plat::kLineRI, 3}};
    // One line is up at a time and goes down again before the next, so each pass has a single
    // change and a swapped mask entry would show as the wrong pin.
    for (const auto& m : map)
    {
        lines.SetInputs(m.bit);
        EXPECT_EQ(Pass(), (std::vector<Note>{{"change", m.pin, 1, "", {}}})) << m.pin;
        lines.SetInputs(0);
        EXPECT_EQ(Pass(), (std::vector<Note>{{"change", m.pin, 0, "", {}}})) << m.pin;
    }
}

TEST_F(GpioCom, StateAtOpenIsKnownWithoutEvents)
{
    // Pins 0 and 3 are up before the port opens.
    Open(plat::kLineDSR | plat::kLineRI);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Pass().empty());
    ASSERT_EQ(dev.CmdGetInput(0), 1);
    // The answer comes from the reported level, which Open filled in although no change was
    // announced.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"in", 0, 1, "", {}}}));
    ASSERT_EQ(dev.CmdGetInput(1), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"in", 1, 0, "", {}}}));
    ASSERT_EQ(dev.CmdGetInputAll(), 1);
    auto n = Pass();
    ASSERT_EQ(n.size(), 1u);
    // Count 4, then the pairs (0,1), (1,0), (2,0) and (3,1).
    EXPECT_EQ(n[0].list, (std::vector<int32_t>{4, 0, 1, 1, 0, 2, 0, 3, 1}));
}

TEST_F(GpioCom, FailedStatusReadSkipsThePass)
{
    Open(plat::kLineCTS);
    lines.SetFailing(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Pass().empty());
    // Five passes fail but only the first logs; the others find the driver already in Failing.
    EXPECT_EQ(log.Count("GetCommModemStatus failed"), 1);
    // While it failed, CTS dropped and DCD rose: both are real changes.
    lines.SetInputs(plat::kLineDCD);
    lines.SetFailing(false);
    auto n = Pass();
    // The base is still the state from Open with CTS up, so one good read gives both changes, in
    // pin order.
    EXPECT_EQ(n, (std::vector<Note>{{"change", 1, 0, "", {}}, {"change", 2, 1, "", {}}}));
    EXPECT_TRUE(log.Has("GetCommModemStatus works again"));
}

TEST_F(GpioCom, StatusFailingAtOpenTakesTheFirstGoodReadAsKnown)
{
    lines.SetFailing(true);
    lines.SetInputs(plat::kLineDSR);
    // Failing lines do not fail Open; it logs them and goes on, with the known state still
    // missing.
    ASSERT_EQ(dev.Open(pty.Path().c_str()), 1);
    lines.SetFailing(false);
    // DSR is up in this first good read, yet it is taken as known and not announced as a rise.
    EXPECT_TRUE(Pass().empty());
    lines.SetInputs(0);
    // The fall shows that the read before it really became the base for comparison.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 0, 0, "", {}}}));
}

TEST(GpioComOpen, OnlyTerminalsAreOpened)
{
    CKxLogCapture log(0);
    char path[] = "/tmp/ovra-gpio-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the file's name is needed: a regular file that exists but is no terminal.
    close(fd);
    gpiotest::Recorder<CKxDeviceGPIOCOM> dev;
    EXPECT_EQ(dev.Open(path), 0);
    EXPECT_EQ(dev.Open("/dev/null"), 0);
    // After a regular file and a device that is no terminal, this is the case with no name given.
    EXPECT_EQ(dev.Open(nullptr), 0);
    EXPECT_EQ(dev.IsOpen(), 0);
    // At least one line for each of the three refusals.
    EXPECT_GE(log.Count("CKxDeviceGPIOCOM::Open"), 3);
    unlink(path);
    // Nothing to sample while closed.
    EXPECT_EQ(dev.ReadWriteProc(), 1);
    // The pass returns 1 on a closed port too, without sampling or announcing anything.
    EXPECT_TRUE(dev.Take().empty());
}

} // namespace
