// The PCI-1762 board wrapper and driver over the simulated card, pass by pass.
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "drivers/gpio/tests/GpioRecorder.h"
#include "drivers/pci1762/KxDeviceGPIOPCI1762.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/FakeConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace {

using gpiotest::Note;
using G = CKxNetMessageGPIO;
using Sim = CKxDioCardSim;

// The caller gets the ownership and *out keeps a plain pointer, which is valid only as long as the
// card lives.
std::unique_ptr<Sim> MakeSim(Sim** out)
{
    auto sim = std::make_unique<Sim>();
    *out = sim.get();
    return sim;
}

// No worker thread runs here. Each Pass makes one turn of the driver on the test's own thread and
// takes the notes it recorded, so an expectation covers exactly that turn.
class Pci1762 : public testing::Test
{
protected:
    void SetUp() override { drv.GetBoard().SetCard(MakeSim(&sim)); }
    std::vector<Note> Pass(int wait = 0)
    {
        drv.ReadWriteProc(wait);
        return drv.Take();
    }

    CKxLogCapture log{8};
    kit::ScopedFakeClock clk;
    gpiotest::Recorder<CKxDeviceGPIOPCI1762> drv;
    Sim* sim = nullptr;
};

TEST_F(Pci1762, CreateSwitchesEveryRelayOff)
{
    // Mixed bits in both ports show that creation clears relays left on, whatever their pattern.
    sim->SetOutputs(0xA5F0);
    sim->SetInputs(0x0102);
    ASSERT_EQ(drv.Create(0), 1);
    EXPECT_EQ(sim->GetOutputs(), 0);
    using C = Sim::Call;
    auto calls = sim->GetCalls();
    std::vector<std::tuple<int, int, int, int>> got;
    for (const C& c : calls)
        got.emplace_back(c.op, c.a, c.b, c.c);
    // The order is part of the check. Events are enabled before the inputs are read, so a change
    // in between is not lost, and the outputs are read back only after both ports were written
    // with mask 0xFF and state 0.
    const std::vector<std::tuple<int, int, int, int>> want = {
        {Sim::OP_OPEN, 0, 0, 0},          {Sim::OP_ENABLE_EVENT, 1, 1, 1}, {Sim::OP_READ_INPUT, 0, 0, 0},
        {Sim::OP_READ_INPUT, 1, 0, 0},    {Sim::OP_WRITE_PORT, 0, 0xFF, 0}, {Sim::OP_WRITE_PORT, 1, 0xFF, 0},
        {Sim::OP_READ_OUTPUT, 0, 0, 0},   {Sim::OP_READ_OUTPUT, 1, 0, 0},
    };
    EXPECT_EQ(got, want);
    // The inputs seen at creation are known without events.
    EXPECT_TRUE(Pass().empty());
    // 0x0102 has bits 1 and 8 set, so pin 9 reads 0 and pin 8 reads 1. Both lie in the second
    // port, which shows that its byte is placed above the first.
    ASSERT_EQ(drv.CmdGetInput(9), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"in", 9, 0, "", {}}}));
    ASSERT_EQ(drv.CmdGetInput(8), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"in", 8, 1, "", {}}}));
    ASSERT_EQ(drv.CmdGetOutputAll(), 1);
    auto n = Pass();
    ASSERT_EQ(n.size(), 1u);
    // The list is the pin count followed by 16 pairs of pin and value, 1 + 2 * 16 = 33 entries.
    // The value of pin 9 is at index 1 + 2 * 9 + 1 = 20.
    ASSERT_EQ(n[0].list.size(), 33u);
    for (int pin = 0; pin < 16; ++pin)
        EXPECT_EQ(n[0].list[1 + 2 * pin + 1], 0) << pin;
}

TEST_F(Pci1762, SetOutputWritesItsBit)
{
    ASSERT_EQ(drv.Create(0), 1);
    sim->ClearCalls();
    ASSERT_EQ(drv.CmdSetOutput(9, 1), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"set", 9, 1, "", {}}}));
    auto writes = sim->GetCalls(Sim::OP_WRITE_BIT);
    ASSERT_EQ(writes.size(), 1u);
    // Pin 9 is split into port 9 / 8 = 1 and bit 9 % 8 = 1, and the third argument is the state. A
    // single-bit write leaves the other relays of the port alone.
    EXPECT_EQ(writes[0].a, 1);
    EXPECT_EQ(writes[0].b, 1);
    EXPECT_EQ(writes[0].c, 1);
    EXPECT_EQ(sim->GetOutputs(), 0x0200);
    // The driver's own copy of the outputs must follow the card.
    EXPECT_EQ(drv.GetOutputPins()[1 + 2 * 9 + 1], 1);
    // Pins run from 0 to 15, so 16 is refused when the command is given and never waits for a
    // pass.
    EXPECT_EQ(drv.CmdSetOutput(16, 1), 0);
}

TEST_F(Pci1762, FailedRelayWriteIsNotConfirmed)
{
    ASSERT_EQ(drv.Create(0), 1);
    sim->FailNext(Sim::OP_WRITE_BIT);
    ASSERT_EQ(drv.CmdSetOutput(3, 1), 1);
    // In an error note the pin field holds the command's code, and the text is the card's own
    // message.
    EXPECT_EQ(Pass(), (std::vector<Note>{
                          {"error", G::CMD_SET_OUTPUT, 0, "DRV_DioWriteBit failed with <simulated failure>", {}}}));
    EXPECT_TRUE(log.Has("DRV_DioWriteBit failed with <simulated failure>"));
    // The stored output stays 0, matching the relay that did not switch, and one failed write does
    // not make the driver unready.
    EXPECT_EQ(drv.GetOutputPins()[1 + 2 * 3 + 1], 0);
    EXPECT_EQ(drv.IsReady(), 1);
    // Since nothing was confirmed, the requester's retry reaches the card and succeeds.
    ASSERT_EQ(drv.CmdSetOutput(3, 1), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"set", 3, 1, "", {}}}));
    EXPECT_EQ(sim->GetCalls(Sim::OP_WRITE_BIT).size(), 2u);
    EXPECT_EQ(sim->GetOutputs(), 0x0008);
}

TEST_F(Pci1762, UnsupportedCommand)
{
    ASSERT_EQ(drv.Create(0), 1);
    // The command is accepted at first; the refusal comes from the pass that handles it.
    ASSERT_EQ(drv.CmdGetOutput(0), 1);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"error", G::CMD_GET_OUTPUT, 0, "UNSUPPORTED", {}}}));
    EXPECT_TRUE(log.Has("received unsupported command 4"));
}

TEST_F(Pci1762, InputEventIsAnnouncedInTheSamePass)
{
    ASSERT_EQ(drv.Create(0), 1);
    sim->SetInputs(0x0020);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 5, 1, "", {}}}));
    // Bit 5 stays set and bit 15 is added. Only pins that differ from the last known state are
    // announced, so pin 5 is not repeated.
    sim->SetInputs(0x8020);
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 15, 1, "", {}}}));
    sim->SetInputs(0x0000);
    // One pass reports every changed pin, in rising order. The pass after it is empty because the
    // new state has become the known one.
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 5, 0, "", {}}, {"change", 15, 0, "", {}}}));
    EXPECT_TRUE(Pass().empty());
    ASSERT_EQ(drv.CmdGetInputAll(), 1);
    auto n = Pass();
    ASSERT_EQ(n.size(), 1u);
    // For a list note the pin field holds the number of pins.
    EXPECT_EQ(n[0].pin, 16);
}

TEST_F(Pci1762, FailedEventWaitPausesThePass)
{
    ASSERT_EQ(drv.Create(0), 1);
    // The failure stays until ClearFailures, so all five passes meet it.
    sim->FailNext(Sim::OP_CHECK_EVENT, -1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Pass().empty());
    // Each failing pass has to pause about a millisecond, as the wait returns at once and the loop
    // would otherwise spin. The time is read from the standard steady clock and not from the
    // fixture's clk.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    // Five failures in a row give one log entry, so a lasting fault does not flood the log.
    EXPECT_EQ(log.Count("WaitForEvent failed"), 1);
    // A change made while the wait failed is reported once it works again.
    sim->SetInputs(0x0001);
    sim->ClearFailures();
    EXPECT_EQ(Pass(), (std::vector<Note>{{"change", 0, 1, "", {}}}));
}

// Each row breaks one step of creation, in the order the steps run. A later row thus also needs
// the earlier steps to succeed again on the same driver after a failed attempt.
TEST_F(Pci1762, CreateFailuresAreReported)
{
    struct Case
    {
        Sim::Op op;
        const char* card;
        const char* driver;
    } cases[] = {
        {Sim::OP_OPEN, "DRV_DeviceOpen failed with <simulated failure>", "CKxAdvantechPCI1762::Create failed"},
        {Sim::OP_ENABLE_EVENT, "DRV_EnableEvent failed with <simulated failure>", "CKxAdvantechPCI1762::Create failed"},
        {Sim::OP_READ_INPUT, "DRV_DioReadPortByte for first part failed with <simulated failure>",
         "CKxAdvantechPCI1762::GetDirectInputAll failed"},
        {Sim::OP_WRITE_PORT, "DRV_DioWritePortByte for first part failed with <simulated failure>",
         "CKxAdvantechPCI1762::SetDirectOutputAll failed"},
        {Sim::OP_READ_OUTPUT, "DRV_DioGetCurrentDOByte for first part failed with <simulated failure>",
         "CKxAdvantechPCI1762::GetDirectOutputAll failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.card);
        // Old texts are cleared so that a message from the row before cannot satisfy this one.
        log.Clear();
        sim->ClearFailures();
        sim->FailNext(c.op);
        EXPECT_EQ(drv.Create(0), 0);
        EXPECT_TRUE(log.Has(c.card));
        EXPECT_TRUE(log.Has(c.driver));
        // Nothing is left open behind a failed creation.
        EXPECT_FALSE(sim->IsOpen());
        EXPECT_FALSE(sim->EventsEnabled());
    }
    sim->ClearFailures();
    sim->SetPresentBoards({1});
    // Board numbers are matched exactly: with only board 1 present, 0 fails and 1 opens on the
    // same driver object.
    EXPECT_EQ(drv.Create(0), 0);
    EXPECT_TRUE(log.Has("DRV_DeviceOpen failed with <no such board>"));
    EXPECT_EQ(drv.Create(1), 1);
}

TEST(Pci1762Board, CallsWithoutHandleAreRefused)
{
    CKxLogCapture log(0);
    CKxAdvantechPCI1762 board;
    Sim* sim = nullptr;
    board.SetCard(MakeSim(&sim));
    int v = 0;
    // Each of these five calls is refused before it reaches the card, which gives five log entries
    // and an empty call list.
    EXPECT_EQ(board.SetDirectOutput(1, 1), 0);
    EXPECT_EQ(board.SetDirectOutputAll(0xFFFF, 0), 0);
    EXPECT_EQ(board.GetDirectOutputAll(0xFFFF, &v), 0);
    EXPECT_EQ(board.GetDirectInputAll(0xFFFF, &v), 0);
    EXPECT_LT(board.WaitForEvent(1), 1);
    EXPECT_EQ(log.Count("Device handle is not valid"), 5);
    EXPECT_TRUE(sim->GetCalls().empty());

    ASSERT_EQ(board.Create(2), 1);
    EXPECT_EQ(board.GetDirectInputAll(0xFFFF, nullptr), 0);
    EXPECT_TRUE(log.Has("Passed NULL pointer for output"));
    EXPECT_EQ(board.SetDirectOutput(16, 1), 0); // no port 2 on this board
    sim->SetOutputs(0x1234);
    ASSERT_EQ(board.GetDirectOutputAll(0xFFFF, &v), 1);
    EXPECT_EQ(v, 0x1234);
    // The first argument is the mask. Only bits 4 to 7 are written, so 0x1234 becomes 0x12F4
    // although the value has all bits set.
    ASSERT_EQ(board.SetDirectOutputAll(0x00F0, 0xFFFF), 1);
    EXPECT_EQ(sim->GetOutputs(), 0x12F4);

    sim->ClearCalls();
    board.Destroy();
    auto calls = sim->GetCalls();
    // Events are switched off before the close, since that call still needs the open handle.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, Sim::OP_ENABLE_EVENT);
    EXPECT_EQ(calls[0].b, 0);
    EXPECT_EQ(calls[1].op, Sim::OP_CLOSE);
    EXPECT_FALSE(sim->IsOpen());
    board.Destroy(); // twice is harmless
    EXPECT_EQ(sim->GetCalls().size(), 2u);
}

// A card whose port 1 fails, for the texts of the second half of a two-port call.
class SecondPortFails : public Sim
{
public:
    // Port 0 goes on to the simulation, so the first half of each two-port call succeeds and the
    // error comes from the second.
    int WritePort(DWORD h, int port, int mask, int state) override
    {
        return port == 1 ? kErrInjected : Sim::WritePort(h, port, mask, state);
    }
    int ReadOutputPort(DWORD h, int port, WORD* value) override
    {
        return port == 1 ? kErrInjected : Sim::ReadOutputPort(h, port, value);
    }
    int ReadInputPort(DWORD h, int port, WORD* value) override
    {
        return port == 1 ? kErrInjected : Sim::ReadInputPort(h, port, value);
    }
};

TEST(Pci1762Board, SecondPortFailuresAreNamed)
{
    CKxLogCapture log(0);
    CKxAdvantechPCI1762 board;
    board.SetCard(std::make_unique<SecondPortFails>());
    // Opening the board works with this card because the wrapper's Create reads and writes no
    // ports; the driver's Create does that.
    ASSERT_EQ(board.Create(0), 1);
    int v = -1;
    EXPECT_EQ(board.SetDirectOutputAll(0xFFFF, 0), 0);
    EXPECT_EQ(board.GetDirectOutputAll(0xFFFF, &v), 0);
    EXPECT_EQ(board.GetDirectInputAll(0xFFFF, &v), 0);
    EXPECT_EQ(v, -1); // nothing half read is handed out
    for (const char* text : {"DRV_DioWritePortByte for second part failed with <simulated failure>",
                             "DRV_DioGetCurrentDOByte for second part failed with <simulated failure>",
                             "DRV_DioReadPortByte for second part failed with <simulated failure>"})
        EXPECT_TRUE(log.Has(text)) << text;
    // The last error text is that of the most recent failure, here the input read.
    EXPECT_STREQ(board.GetLastErrorText(), "DRV_DioReadPortByte for second part failed with <simulated failure>");
}

TEST(Pci1762Board, DefaultCardFactory)
{
    // Demo mode installs the simulated card for every new board.
    Sim* made = nullptr;
    // The factory holds a reference to made, so it has to be removed again before made goes out of
    // scope.
    CKxDioCard::SetFactory([&made] { return MakeSim(&made); });
    {
        CKxAdvantechPCI1762 board;
        // The board asks the factory for its card on construction, before Create is called.
        EXPECT_NE(made, nullptr);
        EXPECT_EQ(board.Create(0), 1);
    }
    CKxDioCard::SetFactory(nullptr);
    auto card = CKxDioCard::CreateDefault();
    EXPECT_NE(dynamic_cast<CKxDioCardComedi*>(card.get()), nullptr);
}

TEST(Pci1762Comedi, AbsentBoardIsNotTouched)
{
    CKxDioCardComedi card;
    DWORD h = 0;
    EXPECT_EQ(CKxDioCardComedi::DevicePath(7), "/dev/comedi7");
    // The open is tried only where the device file is missing, so the test cannot disturb a real
    // board on the machine.
    if (access(CKxDioCardComedi::DevicePath(37).c_str(), F_OK) != 0)
    {
        EXPECT_EQ(card.Open(37, &h), CKxDioCard::kErrNoDevice);
    }
    // A failed open leaves the handle at 0, and the calls below must refuse that value.
    EXPECT_EQ(h, 0u);
    WORD w = 0;
    EXPECT_EQ(card.ReadInputPort(h, 0, &w), CKxDioCard::kErrBadHandle);
    EXPECT_EQ(card.CheckEvent(h, &w, 1), CKxDioCard::kErrBadHandle);
    EXPECT_FALSE(card.ErrorText(CKxDioCard::kErrNoDevice).empty());
}

} // namespace
