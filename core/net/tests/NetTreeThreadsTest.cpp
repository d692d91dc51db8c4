/*
 * Puts the node tree under load from several threads at once: routing both ways, linking and
 * unlinking from either side, and destroying nodes that are still linked. Each test runs its
 * traffic against changes or consumers in other threads, stops and joins what it started, and only
 * then compares the final counts. Atomic flags and counters are shared between the test's own
 * threads; the nodes are shared without a lock in the tests, so the locking under test is the
 * nodes' own.
 */
#include "core/net/KxNetObject.h"
#include "core/net/KxNetSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Requests down and events up at the same time, with consumers draining every queue.
TEST(NetTreeThreads, TrafficUpAndDownAtOnce)
{
    CKxNetObject root, left, right, leftLeaf, rightLeaf;
    ASSERT_EQ(1, root.LinkChild(&left));
    ASSERT_EQ(1, root.LinkChild(&right));
    ASSERT_EQ(1, left.LinkChild(&leftLeaf));
    ASSERT_EQ(1, right.LinkChild(&rightLeaf));

    // Two senders down and two up give 4 * 400 = 1600 messages: 800 for root and 400 for each
    // leaf.
    constexpr int kEach = 400;
    std::atomic<int> sent{0};
    std::atomic<int> received{0};
    std::atomic<bool> done{false};

    auto down = [&](CKxNetObject* target) {
        for (int i = 0; i < kEach; ++i) {
            CKxNetMessage m;
            m.SetDestination(target->GetID());
            const int v = i;
            m.Build(2, &v, 4, 1);
            // A refused message is offered again until it is taken, and only then counted, so sent
            // equals what really entered a queue.
            while (!root.SendMessageToChild(m))
                std::this_thread::yield(); // queue full: the consumer catches up
            sent.fetch_add(1);
        }
    };
    auto up = [&](CKxNetObject* from) {
        for (int i = 0; i < kEach; ++i) {
            CKxNetMessage m;
            m.SetDestination(root.GetID());
            m.SetSource(from->GetID());
            m.Build(130, &i, 4, 1);
            while (!from->SendMessageToParent(m))
                std::this_thread::yield();
            sent.fetch_add(1);
        }
    };
    auto drain = [&](CKxNetObject* node) {
        CKxNetMessage m;
        // The second condition empties what is still queued after done is set. Without it, late
        // messages would be missing from received.
        while (!done.load() || node->GetQueuedCount() > 0) {
            // The wait on an empty queue is timed because setting done signals no event; an
            // endless wait could leave the final join hanging.
            if (node->PopMessage(m))
                received.fetch_add(1);
            else
                node->GetMessageEvent()->Wait(5);
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(drain, &root);
    threads.emplace_back(drain, &leftLeaf);
    threads.emplace_back(drain, &rightLeaf);
    std::thread d1(down, &leftLeaf), d2(down, &rightLeaf), u1(up, &leftLeaf), u2(up, &rightLeaf);
    d1.join();
    d2.join();
    u1.join();
    u2.join();
    // Set only after all senders have been joined, so a queue found empty from here on stays
    // empty.
    done.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(4 * kEach, sent.load());
    EXPECT_EQ(4 * kEach, received.load());
}

// Links made and removed from either side, nodes destroyed with links still in place,
// while another thread routes through the same parent. Under ThreadSanitizer this shows
// any lock-order inversion between linking, unlinking and routing.
TEST(NetTreeThreads, LinkUnlinkAndDestroyFromEitherSideWhileRouting)
{
    CKxNetObject root, hub, leaf;
    ASSERT_EQ(1, root.LinkChild(&hub));
    ASSERT_EQ(1, leaf.LinkParent(&hub)); // from the child's side

    std::atomic<bool> done{false};
    std::thread router([&] {
        CKxNetMessage m;
        CKxNetMessage out;
        m.Build(2, nullptr, 0, 1);
        while (!done.load()) {
            // The leaf stays linked for the whole test, so both of the router's paths cross hub
            // while its other children change.
            m.SetDestination(leaf.GetID());
            root.SendMessageToChild(m);
            m.SetDestination(root.GetID());
            leaf.SendMessageToParent(m);
            // Ends only when both queues are empty. It also takes the messages the main thread
            // sends to root, which keeps that queue short.
            while (leaf.PopMessage(out) || root.PopMessage(out)) {
            }
        }
    });

    for (int i = 0; i < 200; ++i) {
        auto child = std::make_unique<CKxNetObject>();
        auto grandChild = std::make_unique<CKxNetObject>();
        // The remainders mix the linking sides: i = 0 links both from the parent's side, i = 1
        // both from the child's, and i = 2 and 3 one of each.
        ASSERT_EQ(1, i % 2 ? child->LinkParent(&hub) : hub.LinkChild(child.get()));
        ASSERT_EQ(1, i % 3 ? grandChild->LinkParent(child.get()) : child->LinkChild(grandChild.get()));
        CKxNetMessage m;
        m.SetDestination(grandChild->GetID());
        m.Build(3, nullptr, 0, 1);
        EXPECT_EQ(1, root.SendMessageToChild(m));
        m.SetDestination(root.GetID());
        EXPECT_EQ(1, grandChild->SendMessageToParent(m));
        switch (i % 4) {
        case 0: child.reset(); break;                       // parent of one, child of another
        case 1: grandChild.reset(); child.reset(); break;   // leaves first
        case 2: EXPECT_EQ(1, hub.UnlinkChild(child.get())); break;
        default: EXPECT_EQ(1, child->UnlinkParent(nullptr)); break;
        }
        // In case 0 child is null by now, so the surviving grandchild must have no parent. In the
        // two unlink cases child still lives and must still be its parent, although cut off from
        // hub.
        if (grandChild) {
            EXPECT_EQ(child.get(), grandChild->GetParent());
        }
    }
    done.store(true);
    router.join();
    EXPECT_EQ(1, hub.GetChildCount()); // only the leaf is left
    EXPECT_EQ(&leaf, hub.GetChild(0));
}

// A line thread sends events up while the set-up thread links, unlinks and destroys
// devices on the line and in the tree.
TEST(NetTreeThreads, LineTrafficWhileDevicesComeAndGo)
{
    struct Device : CKxNetSocketDevice
    {
        explicit Device(CKxNetObject* app) : app(app) {}
        // Once this destructor has finished, the DeviceProc override no longer applies, so the
        // line must have let go of the device before that.
        ~Device() override { UnlinkSocket(); } // off the line before the rest goes
        int DeviceProc(CKxNetSocket*, CKxProtocol*) override
        {
            CKxNetMessage m;
            m.SetDestination(app->GetID());
            m.SetSource(GetID());
            m.Build(130, nullptr, 0, 1);
            return SendMessageToParent(m);
        }
        CKxNetObject* app;
    };
    struct Line : CKxNetSocket
    {
        // The same holds for the line: its thread has to end while the object is still a whole
        // Line.
        ~Line() override { StopBeforeDestruction(); }
    };

    // Declared in this order so that steady is destroyed first, then the line, then app, to which
    // the devices still point.
    CKxNetObject app;
    Line line;
    Device steady(&app);
    ASSERT_EQ(1, app.LinkChild(&steady));
    ASSERT_EQ(1, line.LinkDevice(&steady));
    ASSERT_EQ(1, line.Start(nullptr));
    for (int i = 0; i < 100; ++i) {
        auto dev = std::make_unique<Device>(&app);
        // The device joins the tree before the line, as its events travel through its parent as
        // soon as the line serves it.
        ASSERT_EQ(1, i % 2 ? dev->LinkParent(&app) : app.LinkChild(dev.get()));
        ASSERT_EQ(1, line.LinkDevice(dev.get()));
        CKxNetMessage m;
        // Nothing else empties app's queue, so the events are thrown away here each round.
        while (app.PopMessage(m)) {
        }
        // In 34 of the 100 rounds (i = 0, 3, ... 99) the line drops the device; in the other 66
        // the device's destructor has to do it while the line runs.
        if (i % 3 == 0) {
            EXPECT_EQ(1, line.UnlinkDevice(dev.get()));
        }
        dev.reset();
    }
    line.Stop();
    // Only steady is left on both sides, so every short-lived device has removed itself from the
    // line and from the tree.
    EXPECT_EQ(1, line.GetDeviceCount());
    EXPECT_EQ(1, app.GetChildCount());
}

} // namespace
