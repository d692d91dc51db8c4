/*
 * Drives the bounded queues from a producer's and a consumer's side. The plain queue drops what
 * does not fit, keeps a count of the loss and writes it to the log, which a capture made before
 * the queue lets the test read back. The signalling queue adds an event that a consumer waits on
 * before draining, tried first by hand and then with a real producer thread.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(KxQueue, OverflowIsDroppedCountedAndReported)
{
    CKxLogCapture log(0);
    CKxQueue<int, 100> q;
    int accepted = 0;
    for (int i = 0; i < 105; ++i)
        accepted += q.Push(i);
    EXPECT_EQ(100, accepted);
    EXPECT_EQ(100, q.GetCount());
    // Of 105 pushes the first 100 are stored. The first refusal logs this line and the other four
    // add only to the lost count.
    EXPECT_EQ(1, log.Count("CKxQueue::Push", "Overflow (more then 100 items)"));
    EXPECT_EQ(0, log.Count("Overflow, lost"));

    int head = -1;
    ASSERT_EQ(1, q.Pop(head));
    EXPECT_EQ(0, head);
    // The pop made room, so this push is stored, and it also reports the 5 lost items and sets the
    // count back to 0.
    EXPECT_EQ(1, q.Push(200));
    EXPECT_EQ(1, log.Count("CKxQueue::Push", "Overflow, lost 5 items"));
    EXPECT_EQ(0, q.GetLost());
    // The queued items stayed in order: 1..99, then 200.
    for (int expected = 1; expected < 100; ++expected) {
        ASSERT_EQ(1, q.Pop(head));
        ASSERT_EQ(expected, head);
    }
    ASSERT_EQ(1, q.Pop(head));
    EXPECT_EQ(200, head);
    EXPECT_EQ(0, q.Pop(head));
    EXPECT_EQ(200, head); // untouched when empty
}

TEST(KxQueue, ClearKeepsLostAndDestructorReportsIt)
{
    CKxLogCapture log(0);
    {
        // The inner scope destroys the queue while the capture is still there to see the
        // destructor's line.
        CKxQueue<int, 2> q;
        q.Push(1);
        q.Push(2);
        q.Push(3);
        q.Clear();
        EXPECT_EQ(0, q.GetCount());
        EXPECT_EQ(1, q.GetLost());
    }
    EXPECT_EQ(1, log.Count("CKxQueue::~CKxQueue", "Overflow, lost 1 items"));
}

TEST(KxQueueP, PushSignalsAndReportsStored)
{
    CKxQueueP<std::string, 2> q;
    EXPECT_FALSE(q.GetEvent()->TryWait());
    EXPECT_EQ(1, q.Push("a"));
    EXPECT_EQ(1, q.Push("b"));
    EXPECT_TRUE(q.GetEvent()->TryWait());  // one signal for both pushes
    EXPECT_FALSE(q.GetEvent()->TryWait()); // auto reset
    {
        CKxLogCapture log(0);
        EXPECT_EQ(0, q.Push("c"));
    }
    EXPECT_FALSE(q.GetEvent()->TryWait()); // a dropped item signals nothing
    EXPECT_EQ(2, q.GetCount());
}

TEST(KxQueueP, ProducerAndConsumerThreads)
{
    CKxLogCapture log(0);
    CKxQueueP<std::shared_ptr<int>, 100> q;
    constexpr int kItems = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            while (!q.Push(std::make_shared<int>(i)))
                std::this_thread::yield();
        }
    });
    int next = 0;
    while (next < kItems) {
        q.GetEvent()->Wait(100);
        std::shared_ptr<int> item;
        // One signal can stand for several pushes, so each wake-up drains the queue until it is
        // empty.
        while (q.Pop(item)) {
            ASSERT_EQ(next, *item);
            ++next;
        }
    }
    producer.join();
    EXPECT_EQ(0, q.GetCount());
}

} // namespace
