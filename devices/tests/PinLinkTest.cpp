/*
 * Checks how contact levels and switch commands pass between a device's pins and the links
 * attached to them. On the input side SetBit stores a level and queues it to the pin's links, and
 * a link's state moves on as its queue is polled. On the output side CmdOn queues a switch request
 * at the device, and UpdateOutput reports the resulting state back to the link. Everything runs in
 * the test's thread, so a level stays queued until the test polls for it.
 */
#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "devices/DirectIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

KX_BUILD_STAMP();

namespace {

// Empties the link's queue, oldest level first. Tests that also check GetState call this before
// it, because the state follows the levels polled and not those still waiting.
std::vector<int> Levels(CDirectInput& link)
{
    std::vector<int> out;
    int v = -1;
    while (link.PollValue(&v))
        out.push_back(v);
    return out;
}

TEST(InputFacet, CreateInputsQueuesOneReadAll)
{
    CDeviceDI di;
    ASSERT_EQ(1, di.CreateInputs(4));
    EXPECT_EQ(4, di.GetInputCount());
    // Filled with sevens so that the zeros checked below must come from the queue.
    CDeviceDI::DDIEVENT ev{7, 7};
    ASSERT_EQ(1, di.GetInputQueue().Pop(ev));
    EXPECT_EQ(0, ev.code);
    EXPECT_EQ(0, ev.value);
    EXPECT_EQ(0, di.GetInputQueue().Pop(ev));
}

// Each row: the SetBit calls on one pin of a 16-pin facet and what the listener gets.
struct SetBitCase
{
    const char* name;
    int pin;
    int invert;
    std::vector<int> levels;
    std::vector<int> reported;
    int stored;
};

TEST(InputFacet, SetBitReportsFirstAndChangesOnly)
{
    // The first level is reported whatever it is, later ones only when they differ. Inversion
    // applies to the report and not to the stored level: 1, 0, 5 on an inverted pin reach the
    // listener as 0, 1, 0, while GetBit returns the raw 5.
    const SetBitCase cases[] = {
        {"first zero is reported", 2, 0, {0}, {0}, 0},
        {"repeat is not", 2, 0, {0, 0, 1, 1, 0}, {0, 1, 0}, 0},
        {"inverted", 3, 1, {1, 0, 5}, {0, 1, 0}, 5},
        {"pin 16 ignored", 16, 0, {1}, {}, 0},
        {"pin -1 ignored", -1, 0, {1}, {}, 0},
    };
    for (const SetBitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceDI di;
        di.CreateInputs(16);
        CDirectInput link;
        // Connect refuses a pin outside the facet, so these cases listen on pin 0 instead, which
        // also shows that a bad pin number does not spill over to another pin.
        const int pin = c.pin >= 0 && c.pin < 16 ? c.pin : 0;
        ASSERT_EQ(1, link.Connect(&di, pin, 1));
        di.SetInvert(c.pin, c.invert);
        for (int level : c.levels)
            di.SetBit(c.pin, level);
        EXPECT_EQ(c.reported, Levels(link));
        EXPECT_EQ(c.stored, di.GetBit(c.pin));
    }
}

TEST(InputFacet, LevelIsStoredWithoutListenersAndGivenToALateOne)
{
    CDeviceDI di;
    di.CreateInputs(4);
    di.SetInvert(1, 1);
    di.SetBit(0, 1);
    di.SetBit(1, 1);
    EXPECT_EQ(1, di.GetBit(0));
    // A pin outside the facet reads as 0.
    EXPECT_EQ(0, di.GetBit(9));

    // Attached after the first read: the contact keeps its level, so no later report
    // would ever come.
    CDirectInput late0, late1, fresh;
    ASSERT_EQ(1, late0.Connect(&di, 0, 1));
    ASSERT_EQ(1, late1.Connect(&di, 1, 1));
    ASSERT_EQ(1, fresh.Connect(&di, 2, 1));
    EXPECT_EQ(std::vector<int>{1}, Levels(late0));
    EXPECT_EQ(std::vector<int>{0}, Levels(late1)); // inverted
    EXPECT_TRUE(Levels(fresh).empty());             // pin 2 never reported
    EXPECT_EQ(CDirectInput::SENSOR_ALARM, late0.GetState());
    EXPECT_EQ(CDirectInput::SENSOR_NORMAL, late1.GetState());
}

TEST(PinLink, StatesAndLatch)
{
    CDeviceDI di;
    di.CreateInputs(2);
    CDirectInput link;
    ASSERT_EQ(1, link.Connect(&di, 1, 42));
    EXPECT_EQ(42, link.GetCommand());
    EXPECT_EQ(CDirectInput::SENSOR_UNKNOWN, link.GetState());
    // Both levels are queued before the first Poll, and each Poll takes one. The first gives ALARM
    // although the contact is already open again; the second makes the link inactive, but the
    // latch holds it at POSTALARM until ResetLatch.
    di.SetBit(1, 1);
    di.SetBit(1, 0);
    ASSERT_EQ(1, link.Poll());
    EXPECT_EQ(CDirectInput::SENSOR_ALARM, link.GetState());
    ASSERT_EQ(1, link.Poll());
    EXPECT_EQ(CDirectInput::STATE_INACTIVE, link.GetLinkState());
    EXPECT_EQ(CDirectInput::SENSOR_POSTALARM, link.GetState());
    link.ResetLatch();
    EXPECT_EQ(CDirectInput::SENSOR_NORMAL, link.GetState());
    EXPECT_EQ(0, link.Poll());
}

TEST(PinLink, FailedConnectStaysInItsSetWithStateUnknown)
{
    CDeviceDI di;
    di.CreateInputs(4);
    CDirectInputSet set;
    EXPECT_EQ(1, set.Add(&di, 0, 1));
    // A refused link still takes its place in the set, so positions keep matching the order of the
    // Add calls. It has no device, its Poll returns 0 and its state stays unknown.
    EXPECT_EQ(0, set.Add(&di, 4, 1));
    EXPECT_EQ(0, set.Add(&di, -1, 1));
    ASSERT_EQ(3, set.GetCount());
    di.SetBit(0, 1);
    di.SetBit(3, 1);
    EXPECT_EQ(0, set.GetAt(1)->Poll());
    EXPECT_EQ(CDirectInput::SENSOR_UNKNOWN, set.GetAt(1)->GetState());
    EXPECT_EQ(nullptr, set.GetAt(1)->GetDevice());
    ASSERT_EQ(1, set.GetAt(0)->Poll());
    di.SetBit(0, 0);
    ASSERT_EQ(1, set.GetAt(0)->Poll());
    EXPECT_EQ(CDirectInput::SENSOR_POSTALARM, set.GetAt(0)->GetState());
    set.ResetLatches();
    EXPECT_EQ(CDirectInput::SENSOR_NORMAL, set.GetAt(0)->GetState());
    EXPECT_EQ(nullptr, set.GetAt(3));
}

TEST(PinLink, BurstKeepsTheLatestLevel)
{
    CKxLogCapture log(0);
    CDeviceDI di;
    di.CreateInputs(1);
    CDirectInput link;
    ASSERT_EQ(1, link.Connect(&di, 0, 1));
    // 150 changes, the last one 0: the contact ends open.
    for (int i = 0; i < 150; ++i)
        di.SetBit(0, (i + 1) % 2);
    // The queue has room for 100 of the 150 levels. The overflow is logged once when it begins,
    // and the 50 lost items are counted in a second entry on the first push after the queue has
    // been emptied.
    EXPECT_EQ(1, log.Count("CKxQueue::Push", "Overflow (more then 100 items)"));
    const std::vector<int> got = Levels(link);
    ASSERT_EQ(100u, got.size());
    EXPECT_EQ(0, got.back());
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ((i + 1) % 2, got[static_cast<size_t>(i)]) << i; // the oldest are kept in order
    EXPECT_EQ(CDirectInput::SENSOR_POSTALARM, link.GetState());
    di.SetBit(0, 1);
    EXPECT_EQ(1, log.Count("CKxQueue::Push", "Overflow, lost 50 items"));
}

TEST(PinLink, LinkAndFacetMayGoInEitherOrder)
{
    CKxLogCapture log(0);
    // Held by pointer so that the facet can be destroyed while a link to it still exists. Each
    // side has to forget the other: the facet drops a destroyed link, and a link whose facet has
    // gone returns a null device.
    auto di = std::make_unique<CDeviceDI>();
    di->CreateInputs(2);
    {
        CDirectInput gone;
        ASSERT_EQ(1, gone.Connect(di.get(), 0, 1));
    }
    di->SetBit(0, 1); // must not reach the destroyed link
    CDirectInput link;
    ASSERT_EQ(1, link.Connect(di.get(), 1, 1));
    di.reset();
    EXPECT_EQ(nullptr, link.GetDevice());

    auto dout = std::make_unique<CDeviceDO>();
    dout->CreateOutputs(1);
    CDirectOutput out;
    ASSERT_EQ(1, out.Connect(dout.get(), 0, 3));
    dout.reset();
    EXPECT_EQ(0, out.CmdOn(1));
    EXPECT_TRUE(log.Has("CDirectOutput::CmdOn", "Link with device is absent"));
}

TEST(OutputFacet, SwitchQueueAndStateReports)
{
    CKxLogCapture log(0);
    CDeviceDO dout;
    ASSERT_EQ(1, dout.CreateOutputs(2));
    CDeviceDO::DDOEVENT ev{9, 9, 9};
    ASSERT_EQ(1, dout.GetOutputQueue().Pop(ev));
    EXPECT_EQ(0, ev.code);
    EXPECT_EQ(0, ev.value);
    EXPECT_EQ(0, ev.pin);

    CDirectOutputSet set;
    ASSERT_EQ(1, set.Add(&dout, 1, 7));
    // Two outputs mean pins 0 and 1, so pin 2 is refused.
    EXPECT_EQ(0, set.Add(&dout, 2, 7));
    CDirectOutput* link = set.GetAt(0);
    EXPECT_EQ(7, link->GetEventKey());
    ASSERT_EQ(1, link->CmdOn(1));
    ASSERT_EQ(1, dout.GetOutputQueue().Pop(ev));
    EXPECT_EQ(CDeviceDO::DDOC_SET_SWITCH, ev.code);
    EXPECT_EQ(1, ev.value);
    EXPECT_EQ(1, ev.pin);

    dout.UpdateOutput(1, 0); // first report goes out whatever the state
    dout.UpdateOutput(1, 0);
    dout.UpdateOutput(1, 1);
    // Pins outside the facet are ignored, so of the five updates only the first 0 and the change
    // to 1 reach the link.
    dout.UpdateOutput(5, 1);
    dout.UpdateOutput(-1, 1);
    int v = -1;
    std::vector<int> got;
    while (link->PollValue(&v))
        got.push_back(v);
    EXPECT_EQ((std::vector<int>{0, 1}), got);
    EXPECT_EQ(1, dout.GetOutput(1));
    EXPECT_EQ(0, dout.GetOutput(5));

    // The queue was emptied above, so exactly 100 requests fit. The next one is refused with 0,
    // and the caller learns that it was not queued.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(1, dout.SetSwitch(i % 2, 0));
    EXPECT_EQ(0, dout.SetSwitch(1, 0));

    // A link that was never connected behaves like one whose device has gone: CmdOn returns 0 and
    // logs the absence.
    CDirectOutput never;
    EXPECT_EQ(0, never.CmdOn(1));
    EXPECT_EQ(1, log.Count("CDirectOutput::CmdOn", "Link with device is absent"));
}

} // namespace
