/*
 * Runs eight posting threads against one popping thread to check the queue's locking. The record's
 * index names the producer and its param the running number, so the consumer can check each
 * producer's order by itself; the order between producers is left open.
 */
#include "site/events/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Many producers, one consumer: nothing is lost while there is room, and each
// producer's records come out in the order it posted them.
TEST(EventQueueThreads, ManyProducersOneConsumer)
{
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 2000;
    CEventQueue q(KX_EVENT_QUEUE_SIZE);
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&q, &done, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The threads post 16000 records and the ring holds 9999, so a post may be refused
                // and is then retried.
                while (q.Post(EVENT_SENSOR_ALARM, 0, static_cast<WORD>(p), static_cast<DWORD>(i), 0, "p%d i%d", p,
                              i) == 0)
                    std::this_thread::yield();
            }
            done.fetch_add(1);
        });

    std::vector<int> next(kProducers, 0);
    int received = 0;
    bool ordered = true;
    while (received < kProducers * kPerProducer) {
        EVENT ev;
        if (q.Pop(&ev) == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(ev.index, kProducers);
        // A mismatch only clears the flag; it is reported after the threads are joined.
        ordered = ordered && ev.param == static_cast<DWORD>(next[ev.index]);
        next[ev.index] = static_cast<int>(ev.param) + 1;
        ++received;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(done.load(), kProducers);
    EVENT ev;
    EXPECT_EQ(q.Pop(&ev), 0);
}
