// The board devices: the PCI-1762 device on the simulated card (its worker thread runs;
// the checks wait for what the card and the facets show), and the Rabbit controller's
// request builder and reply parser against its frames.
#include "devices/adapters/DevicePCI1762.h"
#include "devices/adapters/DeviceRabbit.h"

#include "core/base/KxLogCapture.h"
#include "devices/DirectIO.h"
#include "devices/adapters/tests/AdapterFakes.h"
#include "platform/Clock.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Checks two board devices from both ends: the facets that listeners and callers use, and the card
// or the frames below. The PCI-1762 tests hand requests to the device's worker thread and wait
// until a confirmed output, a listener's report or a log line shows that it has handled them. They
// often send one more request as a marker, because requests are handled in order. The Rabbit tests
// need no thread: they call the request builder and the reply parser directly and compare bytes.
// Reads queued at construction come first in both, so many tests let these pass before they begin.
KX_BUILD_STAMP();

namespace {

using adtest::Call;
using Bytes = std::vector<BYTE>;

// The condition is tried before the clock, so one that already holds succeeds even with a time-out
// of 0. It runs on the calling thread again and again, so it must be cheap and bear repetition; a
// PollValue in it consumes a report only when it succeeds.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kit::kEventuallyMs)
{
    const int64_t end = plat::GetClock().MonotonicMs() + timeoutMs;
    while (!done()) {
        if (plat::GetClock().MonotonicMs() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// ---------------------------------------------------------------- PCI-1762

class Pci1762 : public testing::Test
{
protected:
    CKxLogCapture log{4};
    std::unique_ptr<CDevicePCI1762> dev = std::make_unique<CDevicePCI1762>();
    // Not owned: the board holds the card, so the pointer is good only from Open until the device
    // is destroyed.
    CKxDioCardSim* card = nullptr;

    // Opens on a simulated card whose inputs show levels.
    void Open(WORD levels)
    {
        auto sim = std::make_unique<CKxDioCardSim>();
        // Set before Create, so the first read of the inputs already finds these levels.
        sim->SetInputs(levels);
        // Taken before the move below, which leaves sim empty.
        card = sim.get();
        dev->GetBoard().SetCard(std::move(sim));
        ASSERT_EQ(dev->Create(0), 1);
    }
    int WritesOf(int pin) const
    {
        int n = 0;
        // The card is addressed by port and bit, 8 bits to a port: port 1, bit 4 is pin 12.
        // Attempts are counted, failed ones included.
        for (const auto& c : card->GetCalls(CKxDioCardSim::OP_WRITE_BIT))
            n += (c.a * 8 + c.b == pin) ? 1 : 0;
        return n;
    }
    // Listeners local to a test are gone by now, and the log is still there for whatever the
    // worker writes while it ends.
    void TearDown() override { dev.reset(); }
};

TEST_F(Pci1762, ConstructionQueuesTheThreeReads)
{
    EXPECT_EQ(dev->GetKind(), 12);
    // The board is not created in this test, so nothing has taken the reads out of their queues
    // yet.
    EXPECT_EQ(dev->GetInputQueue().GetCount(), 1);
    EXPECT_EQ(dev->GetOutputQueue().GetCount(), 1);
    EXPECT_EQ(static_cast<CKxNetObject&>(*dev).GetQueuedCount(), 1);
    EXPECT_EQ(dev->GetEndpoint().GetChildCount(), 1);
}

TEST_F(Pci1762, DemoModeRunsOnTheSimulatedCard)
{
    ASSERT_EQ(dev->CreateBoard(0, 1), 1);
    // The second argument asks for demo mode; the type of the card shows that no real one was
    // opened.
    EXPECT_NE(dynamic_cast<CKxDioCardSim*>(&dev->GetBoard().GetCard()), nullptr);
    EXPECT_EQ(dev->GetBoard().IsOpen(), 1);
}

TEST_F(Pci1762, InitialLevelsReachListenersAttachedLater)
{
    Open(0x0020); // input 5 high
    // Makes sure that the read of all inputs is over before anyone listens, so the reports below
    // can only come from the act of connecting.
    ASSERT_TRUE(WaitUntil([&] { return dev->GetBit(5) == 1; }));
    CDirectInput high, low;
    ASSERT_EQ(high.Connect(dev.get(), 5, 0), 1);
    ASSERT_EQ(low.Connect(dev.get(), 4, 0), 1);
    int v = -1;
    // Input 4 was connected last, so once its report is there the one for input 5 must be too, and
    // that is asserted without a wait. A low level is reported like a high one: v becomes 0, not
    // left at -1.
    ASSERT_TRUE(WaitUntil([&] { return low.PollValue(&v) == 1; }));
    EXPECT_EQ(v, 0);
    ASSERT_EQ(high.PollValue(&v), 1);
    EXPECT_EQ(v, 1);
    high.ResetLatch();
}

TEST_F(Pci1762, AnInputChangeReachesItsListenerInvertedOrNot)
{
    Open(0);
    CDirectInput straight, inverted;
    ASSERT_EQ(straight.Connect(dev.get(), 5, 0), 1);
    // Set before connecting, so the first report is inverted already: the low input 6 is reported
    // as 1.
    dev->SetInvert(6, 1);
    ASSERT_EQ(inverted.Connect(dev.get(), 6, 0), 1);
    int v = -1;
    // The first reports, from the read of all inputs.
    ASSERT_TRUE(WaitUntil([&] { return straight.PollValue(&v) == 1; }));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(WaitUntil([&] { return inverted.PollValue(&v) == 1; }));
    EXPECT_EQ(v, 1);
    // Both inputs rise together: the straight listener gets 1, the inverted one 0.
    card->SetInputs(0x0060); // inputs 5 and 6
    ASSERT_TRUE(WaitUntil([&] { return straight.PollValue(&v) == 1; }));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(WaitUntil([&] { return inverted.PollValue(&v) == 1; }));
    EXPECT_EQ(v, 0);
}

TEST_F(Pci1762, TheSameSwitchTwiceWritesOnceAndTheListenersLearnIt)
{
    Open(0);
    CDirectOutput relay;
    ASSERT_EQ(relay.Connect(dev.get(), 3, 0), 1);
    dev->SetSwitch(1, 3);
    // Without this wait the second request could meet the first one still in progress, which is
    // another case than a relay known to be on.
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(3) == 1; }));
    dev->SetSwitch(1, 3);
    dev->SetSwitch(1, 4); // marks the end of the second request's pass
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(4) == 1; }));
    EXPECT_EQ(WritesOf(3), 1);
    // Bits 3 and 4, the relay tested and the marker.
    EXPECT_EQ(card->GetOutputs() & 0x18, 0x18);
    EXPECT_EQ(dev->GetOutput(3), 1);
    int v = -1, last = -1;
    // Reads until nothing is left and judges the last report only; how many there were is not
    // fixed.
    while (relay.PollValue(&v))
        last = v;
    EXPECT_EQ(last, 1);
}

TEST_F(Pci1762, TheReadOfAllOutputsLeavesTheRelaysUnknown)
{
    Open(0);
    CDirectOutput relay;
    ASSERT_EQ(relay.Connect(dev.get(), 2, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Has("received EVT_GET_OUTPUT_ALL"); }));
    // -1 stands for not known: the read of all outputs brings no level a relay could be trusted to
    // have, and the listener is told nothing.
    EXPECT_EQ(dev->GetConfirmedOutput(2), -1);
    int v = -1;
    EXPECT_EQ(relay.PollValue(&v), 0);
    dev->SetSwitch(0, 2); // not known to be off: written
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(2) == 0; }));
    EXPECT_EQ(WritesOf(2), 1);
}

TEST_F(Pci1762, ARequestAgainstOneInFlightIsNotSkipped)
{
    Open(0);
    dev->SetSwitch(0, 2);
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(2) == 0; }));
    // The value comes first, then the pin.
    dev->SetSwitch(0, 2); // skipped: already there
    dev->SetSwitch(1, 2);
    dev->SetSwitch(0, 2); // not skipped: the 1 is on its way
    dev->SetSwitch(1, 4);
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(4) == 1; }));
    // The writes are 0, 1 and 0. A request has to be compared with the last one on its way:
    // compared with the confirmed 0 alone, the last request would be dropped and the relay left
    // on.
    EXPECT_EQ(WritesOf(2), 3);
    EXPECT_EQ(card->GetOutputs() & 0x04, 0);
    EXPECT_EQ(dev->GetConfirmedOutput(2), 0);
}

TEST_F(Pci1762, AFailedWriteIsTriedAgain)
{
    Open(0);
    card->FailNext(CKxDioCardSim::OP_WRITE_BIT, 1);
    dev->SetSwitch(1, 3);
    ASSERT_TRUE(WaitUntil([&] { return dev->GetConfirmedOutput(3) == 1; }));
    // The attempt that failed and the one that succeeded.
    EXPECT_EQ(WritesOf(3), 2);
    EXPECT_EQ(card->GetOutputs() & 0x08, 0x08);
}

TEST_F(Pci1762, ARelayThatNeverSwitchesIsNeverConfirmed)
{
    Open(0);
    // With -1 the writes go on failing for the rest of the test, so the device has to run out of
    // retries.
    card->FailNext(CKxDioCardSim::OP_WRITE_BIT, -1);
    dev->SetSwitch(1, 6);
    // This line is logged when the device gives up, so the number of writes is final after it.
    ASSERT_TRUE(WaitUntil([&] { return log.Has("relay 6 not switched to 1"); }));
    EXPECT_EQ(WritesOf(6), 1 + CDevicePCI1762::kRetries);
    // The failed relay stays unknown for the confirmed state, while GetOutput still gives 0.
    EXPECT_EQ(dev->GetConfirmedOutput(6), -1);
    EXPECT_EQ(dev->GetOutput(6), 0);
}

TEST_F(Pci1762, BadPinsAndUnknownEventsAreLoggedAndDropped)
{
    Open(0);
    // The three reads of the start are over: nothing else sets the inputs.
    ASSERT_TRUE(WaitUntil([&] {
        // Two reads of the inputs and one of the outputs make up the three.
        return log.Count("received CKxDeviceGPIO::EVT_GET_INPUT_ALL") == 2 && log.Has("received EVT_GET_OUTPUT_ALL");
    }));
    // Just outside the range on either side: the pins run from 0 to 15.
    dev->SetSwitch(1, 16);
    dev->SetSwitch(1, -1);
    CKxNetMessageGPIO m;
    m.SetDestination(dev->GetEndpoint().GetID());
    m.Build(140, nullptr, 0);
    dev->GetEndpoint().PushMessage(m);
    // A count of 2, then pairs of pin and level: 99 to 1, 7 to 1. The good pair comes after the
    // bad one, so it takes effect only if the bad pair alone is dropped.
    const int32_t list[] = {2, 99, 1, 7, 1};
    m.BuildList(CKxNetMessageGPIO::EVT_GET_INPUT_ALL, list);
    dev->GetEndpoint().PushMessage(m);
    // Switch requests and pushed messages arrive by different ways, so the end of each is awaited.
    // The card's inputs are all low, so input 7 can only have become 1 through the list.
    ASSERT_TRUE(WaitUntil([&] { return dev->GetBit(7) == 1 && log.Has("DDOC_SET_SWITCH: pin index is -1"); }));
    EXPECT_TRUE(log.Has("DDOC_SET_SWITCH: pin index is 16"));
    EXPECT_TRUE(log.Has("DDOC_SET_SWITCH: pin index is -1"));
    EXPECT_TRUE(log.Has("received unknown command"));
    EXPECT_TRUE(log.Has("EVT_GET_INPUT_ALL: pin index is 99"));
    EXPECT_TRUE(card->GetCalls(CKxDioCardSim::OP_WRITE_BIT).empty());
}

// ---------------------------------------------------------------- Rabbit

class Rabbit : public testing::Test
{
protected:
    CKxLogCapture log{4};
    CDeviceRabbit dev;
    adtest::RecordingCamera camera;

    Bytes Next()
    {
        // Each call takes one request off the device. EXPECT is used because ASSERT cannot return
        // from a function with a result.
        BYTE f[CDeviceRabbit::kMaxFrame] = {};
        int n = 0, kind = 0;
        EXPECT_EQ(dev.BuildRequest(f, &n, &kind), 1);
        EXPECT_EQ(kind, 1);
        return Bytes(f, f + n);
    }
    // Builds until idle: the requests pending, in the order they go out.
    std::vector<Bytes> Drain()
    {
        std::vector<Bytes> out;
        // With nothing pending the builder gives the frame 80 00, which ends the loop and is not
        // part of the result.
        for (Bytes b = Next(); b != Bytes{0x80, 0x00}; b = Next())
            out.push_back(b);
        return out;
    }
};

TEST_F(Rabbit, TheFirstRequestsAreTheReadsTheFacetsQueued)
{
    EXPECT_EQ(Drain(), (std::vector<Bytes>{{0x80, 0x07}, {0x80, 0x05}, {0x80, 0x04}}));
    EXPECT_EQ(Next(), (Bytes{0x80, 0x00}));
}

TEST_F(Rabbit, RequestsGoOutInPriorityOrder)
{
    Drain();
    CDevicePTZ& ptz = dev;
    ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_RIGHT);
    dev.SetSwitch(1, 9);
    dev.SetSwitch(1, 0);
    ptz.CmdSetPTZ(180.0, 0.0, 0.5);
    dev.GetSwitch(1).SetRoute(1, 0);
    // Not the order of the calls: route, position, outputs, then the movement. The two switches
    // share one frame, since the word 0x0201 goes out 7 bits at a time: 0x01, then 0x201 >> 7 = 4.
    // Half speed is 0.5 * 63, cut to 31, and 64 is added for right.
    EXPECT_EQ(Drain(), (std::vector<Bytes>{
                           {0x80, 0x48, 1, 0x02},
                           {0x80, 0x4A, 4, 0x00, 0x00, 0x7F, 0x25},
                           {0x80, 0x46, 2, 0x01, 0x04},
                           {0x80, 0x4C, 1, 64 + 31},
                       }));
}

TEST_F(Rabbit, MovesUseTheFacetsDirectionsAndPercent)
{
    Drain();
    CDevicePTZ& ptz = dev;
    // The low six bits carry the speed, 0 to 63. Right, down and far add 64; left, up, near and
    // the stops do not.
    const struct
    {
        std::function<void()> command;
        Bytes frame;
    } rows[] = {
        {[&] { ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_LEFT); }, {0x80, 0x4C, 1, 31}},
        {[&] { ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_STOP); }, {0x80, 0x4C, 1, 31}},
        {[&] { ptz.CmdTilt(1.0, CDevicePTZ::PTZ_TILT_STOP); }, {0x80, 0x4D, 1, 63}},
        {[&] { ptz.CmdZoom(0.0, CDevicePTZ::PTZ_ZOOM_STOP); }, {0x80, 0x4E, 1, 0}},
        {[&] { ptz.CmdTilt(1.0, CDevicePTZ::PTZ_TILT_DOWN); }, {0x80, 0x4D, 1, 64 + 63}},
        {[&] { ptz.CmdTilt(1.0, CDevicePTZ::PTZ_TILT_UP); }, {0x80, 0x4D, 1, 63}},
        {[&] { ptz.CmdZoom(0.5, CDevicePTZ::PTZ_ZOOM_FAR); }, {0x80, 0x4E, 1, 64 + 31}},
        {[&] { ptz.CmdZoom(0.5, CDevicePTZ::PTZ_ZOOM_NEAR); }, {0x80, 0x4E, 1, 31}},
    };
    for (const auto& r : rows) {
        r.command();
        EXPECT_EQ(Drain(), (std::vector<Bytes>{r.frame}));
    }
}

TEST_F(Rabbit, PositionsOutsideTheCircleWrap)
{
    Drain();
    CDevicePTZ& ptz = dev;
    const struct
    {
        double pan;
        int p;
    } rows[] = {{180, 256}, {0, 0}, {360, 0}, {-90, 128}, {450, 384}, {720.5, 511}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pan);
        ptz.CmdSetPTZ(r.pan, 0.0, 0.0);
        const std::vector<Bytes> out = Drain();
        ASSERT_EQ(out.size(), 1u);
        // Data bytes carry 7 bits, so the pan's low part is in byte 3 and its top two bits are
        // bits 4 and 5 of byte 6. For 180 degrees these are 0 and 2, and 2 << 7 is 256.
        const int p = out[0][3] | (((out[0][6] >> 4) & 3) << 7);
        EXPECT_EQ(p, r.p);
    }
}

TEST_F(Rabbit, RepliesReachTheFacets)
{
    Drain();
    dev.CDevicePTZ::SetOwner(&camera);
    // The first input reply reports every input, the levels of 0 included.
    CDirectInput in0, in1;
    ASSERT_EQ(in0.Connect(&dev, 0, 0), 1);
    ASSERT_EQ(in1.Connect(&dev, 1, 0), 1);
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x44, 3, 0x01, 0x00, 0x00}.data(), 6), 1);
    int v = -1;
    ASSERT_EQ(in0.PollValue(&v), 1);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(in1.PollValue(&v), 1);
    EXPECT_EQ(v, 0);
    // Later replies report what changed.
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x44, 3, 0x03, 0x00, 0x00}.data(), 6), 1);
    // Input 0 stayed high, so nothing new is reported for it.
    EXPECT_EQ(in0.PollValue(&v), 0);
    ASSERT_EQ(in1.PollValue(&v), 1);
    EXPECT_EQ(v, 1);
    // The third data byte starts at input 14, so its value 0x02 in the next frame is input 15.
    EXPECT_EQ(dev.GetBit(15), 0);
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x44, 3, 0x00, 0x00, 0x02}.data(), 6), 1);
    EXPECT_EQ(dev.GetBit(15), 1);

    // Outputs: only the bits that changed, each as the word AND its mask.
    CDirectOutput out1, out2, out11;
    ASSERT_EQ(out1.Connect(&dev, 1, 0), 1);
    ASSERT_EQ(out2.Connect(&dev, 2, 0), 1);
    ASSERT_EQ(out11.Connect(&dev, 11, 0), 1);
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x45, 2, 0x05, 0x10}.data(), 5), 1);
    // 0x05 and 0x10 make 0x05 | 0x10 << 7 = 0x805, that is outputs 0, 2 and 11. GetOutput gives
    // the masked bit, not 1.
    EXPECT_EQ(dev.GetOutput(0), 0x001);
    EXPECT_EQ(dev.GetOutput(2), 0x004);
    EXPECT_EQ(dev.GetOutput(11), 0x800);
    // Unlike the first input reply, the first output reply says nothing about an output that is 0.
    EXPECT_EQ(out1.PollValue(&v), 0);
    ASSERT_EQ(out2.PollValue(&v), 1);
    EXPECT_EQ(v, 0x004);
    ASSERT_EQ(out11.PollValue(&v), 1);
    EXPECT_EQ(v, 0x800);
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x45, 2, 0x01, 0x10}.data(), 5), 1);
    ASSERT_EQ(out2.PollValue(&v), 1);
    EXPECT_EQ(v, 0);
    // The word is now 0x801: only output 2 differs from before.
    EXPECT_EQ(out11.PollValue(&v), 0);
    EXPECT_EQ(dev.GetOutput(0), 0x001);

    // Position: pan 180, tilt 0, zoom 255/511 back as the facet's fraction.
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x49, 4, 0x00, 0x00, 0x7F, 0x25}.data(), 7), 1);
    const std::vector<Call> calls = camera.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "OnPosition");
    EXPECT_DOUBLE_EQ(calls[0].args[0], 180.0);
    EXPECT_DOUBLE_EQ(calls[0].args[1], 0.0);
    EXPECT_NEAR(calls[0].args[2], 0.499, 0.001);

    // A status with bit 0 while a position is pending asks for it; otherwise ready.
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x09}.data(), 2), 1);
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x03}.data(), 2), 1);
    // 0x03 has bits 0 and 1 set, and two requests follow. Draining them also leaves no position
    // pending, so the status 0x01 below means ready.
    EXPECT_EQ(Drain(), (std::vector<Bytes>{{0x80, 0x09}, {0x80, 0x04}}));
    EXPECT_EQ(dev.ParseReply(Bytes{0x80, 0x01}.data(), 2), 1);
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnReady", {}}}));
    for (BYTE code : {6, 8, 10, 11, 12, 13, 14})
        EXPECT_EQ(dev.ParseReply(Bytes{0x80, code}.data(), 2), 1);
}

TEST_F(Rabbit, BadFramesAreRefusedWhole)
{
    const struct
    {
        Bytes frame;
        int valid;
    } rows[] = {
        {{0x80, 0x44, 3, 0x01}, 1},              // short for its code
        {{0x80, 0x49, 4, 0, 0, 0}, 1},           // short
        {{0x80, 0x45, 2}, 1},                    // short
        {{0x80, 0x47}, 1},                       // short
        {{0x80, 0x44, 3, 0x01, 0x00, 0x00}, 0},  // marked not valid
        {{0x00, 0x44, 3, 0x01, 0x00, 0x00}, 1},  // no start byte
        {{0x80, 0x44, 3, 0x81, 0x00, 0x00}, 1},  // a start byte inside
        {{0x80, 0x7F}, 1},                       // unknown code
        {{0x80}, 1},
    };
    // The byte 0x80 marks the start of a frame, so it may not occur in the data. The row marked
    // not valid equals a frame accepted elsewhere, which shows that the mark alone refuses it.
    for (const auto& r : rows)
        EXPECT_EQ(dev.ParseReply(r.frame.data(), static_cast<int>(r.frame.size()), r.valid), 0);
    EXPECT_EQ(dev.ParseReply(nullptr, 6), 0);
    // Several of the frames carry input 0 as high; it is still low, so a refused frame leaves
    // nothing behind.
    EXPECT_EQ(dev.GetBit(0), 0);
}

} // namespace
