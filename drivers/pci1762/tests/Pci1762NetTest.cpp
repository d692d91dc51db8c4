// The PCI-1762 net device on its worker thread over the simulated card.
#include "drivers/pci1762/KxNetDeviceGPIOPCI1762.h"
#include "core/base/KxLogCapture.h"
#include "drivers/gpio/tests/GpioNetEvents.h"
#include "tests/kit/NetTree.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using G = CKxNetMessageGPIO;
using Sim = CKxDioCardSim;
using gpiotest::Got;

// The device hangs under owner, so replies and input events arrive there as messages and Next
// picks them up. The card belongs to the board; sim is a plain pointer into it.
class Pci1762Net : public testing::Test
{
protected:
    void SetUp() override
    {
        auto card = std::make_unique<Sim>();
        sim = card.get();
        // Every output starts on, so zeros seen after Create come from Create and not from the
        // card's initial state.
        sim->SetOutputs(0xFFFF);
        dev.GetBoard().SetCard(std::move(card));
        // Linking comes before Create because the worker may send an event from its first pass,
        // and that event needs a parent to go to.
        ASSERT_EQ(owner.LinkChild(&dev), 1);
        ASSERT_EQ(dev.Create(0), 1);
    }
    void TearDown() override { dev.Destroy(); }

    void Send(int code, int pin = 0, int value = 0)
    {
        CKxNetMessageGPIO msg;
        // These three codes carry two 32-bit integers, 8 bytes in all; the others are sent without
        // arguments.
        if (code == G::CMD_GET_INPUT || code == G::CMD_GET_OUTPUT || code == G::CMD_SET_OUTPUT)
            msg.Build(code, std::vector<int32_t>{pin, value}.data(), 8, 1);
        else
            msg.Build(code, nullptr, 0, 1);
        kit::SendToChild(owner, dev, msg);
    }
    bool Next(Got& got, int timeoutMs = kit::kEventuallyMs) { return gpiotest::NextEvent(owner, got, timeoutMs); }

    CKxLogCapture log{8};
    CKxNetObject owner;
    CKxNetDeviceGPIOPCI1762 dev;
    Sim* sim = nullptr;
};

TEST_F(Pci1762Net, CreationSwitchesAllOutputsOff)
{
    EXPECT_EQ(sim->GetOutputs(), 0);
    Send(G::CMD_GET_OUTPUT_ALL);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_GET_OUTPUT_ALL);
    // A 4-byte pin count is followed by 16 pairs of 32-bit pin and value, 132 bytes. Pin 3
    // therefore has its value at integer 2 + 2 * 3 = 8.
    ASSERT_EQ(got.args.size(), 4u + 16u * 8u);
    EXPECT_EQ(got.Int(0), 16);
    for (int pin = 0; pin < 16; ++pin)
        EXPECT_EQ(got.Int(2 + 2 * pin), 0);
}

TEST_F(Pci1762Net, SetOutputAndInputChange)
{
    Send(G::CMD_SET_OUTPUT, 9, 1);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_SET_OUTPUT);
    EXPECT_EQ(got.Int(0), 9);
    EXPECT_EQ(got.Int(1), 1);
    EXPECT_EQ(sim->GetOutputs(), 0x0200);

    sim->SetInputs(0x0010);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_INPUT_CHANGE);
    EXPECT_EQ(got.Int(0), 4);
    EXPECT_EQ(got.Int(1), 1);
    EXPECT_EQ(got.destination, owner.GetID());

    Send(G::CMD_GET_OUTPUT, 0, 0);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, EVT_COMMAND_ERROR);
    // An error reply holds the refused command's code in its first four bytes and the text from
    // byte 4 on.
    EXPECT_EQ(got.Int(0), G::CMD_GET_OUTPUT);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.args.data() + 4), "UNSUPPORTED");
}

TEST_F(Pci1762Net, FailedWriteGives129AndTheRetryIsWritten)
{
    sim->FailNext(Sim::OP_WRITE_BIT);
    Send(G::CMD_SET_OUTPUT, 2, 1);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, EVT_COMMAND_ERROR);
    EXPECT_EQ(got.Int(0), G::CMD_SET_OUTPUT);
    EXPECT_EQ(sim->GetOutputs(), 0);
    Send(G::CMD_SET_OUTPUT, 2, 1);
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, G::EVT_SET_OUTPUT);
    EXPECT_EQ(sim->GetOutputs(), 0x0004);
    // The failed attempt is counted too, so two calls prove that the retry reached the card.
    EXPECT_EQ(sim->GetCalls(Sim::OP_WRITE_BIT).size(), 2u);
}

TEST_F(Pci1762Net, UnknownCodeAndFailingWait)
{
    // With -1 the failure lasts for the whole test instead of one call, so every pass of the
    // worker meets it.
    sim->FailNext(Sim::OP_CHECK_EVENT, -1);
    Send(1);
    Got got;
    ASSERT_TRUE(Next(got));
    EXPECT_EQ(got.code, EVT_COMMAND_ERROR);
    // An unknown code is answered with -1 and not with the 1 that was sent.
    EXPECT_EQ(got.Int(0), -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.args.data() + 4), "UNKNOWN COMMAND");
    // A failing wait does not spin: each pass pauses a millisecond.
    const size_t before = sim->GetCalls(Sim::OP_CHECK_EVENT).size();
    // 50 ms at least, and until a pass came however loaded the machine is.
    const auto start = std::chrono::steady_clock::now();
    auto passes = [&] { return sim->GetCalls(Sim::OP_CHECK_EVENT).size() - before; };
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50) ||
           (passes() < 1 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kit::kEventuallyMs)))
        owner.GetMessageEvent()->Wait(5);
    // Passes are counted before the time is taken, so the measured time covers all of them. At 50
    // ms up to 60 passes are accepted.
    const size_t n = passes();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(n, static_cast<size_t>(ms) + 10) << n << " passes in " << ms << " ms";
    EXPECT_GE(n, 1u);
}

TEST(Pci1762NetCreate, NoBoardNoThread)
{
    CKxLogCapture log(0);
    CKxNetDeviceGPIOPCI1762 dev;
    auto card = std::make_unique<Sim>();
    // Only board 3 exists, so opening board 0 fails and Create returns before it starts a worker.
    card->SetPresentBoards({3});
    dev.GetBoard().SetCard(std::move(card));
    EXPECT_EQ(dev.Create(0), 0);
    EXPECT_TRUE(dev.IsStopped());
    EXPECT_TRUE(log.Has("CKxAdvantechPCI1762::Create failed"));
}

} // namespace
