#include "core/net/KxNetObject.h"

#include <gtest/gtest.h>

#include <atomic>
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
        while (!done.load() || node->GetQueuedCount() > 0) {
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
    done.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(4 * kEach, sent.load());
    EXPECT_EQ(4 * kEach, received.load());
}

} // namespace
