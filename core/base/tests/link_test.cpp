#include "core/base/KxLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

class Window;
class Object;

class Object : public CKxLinkP<Object, Window, 0>
{
};
class Window : public CKxLinkSP<Window, Object, 0>
{
};

template <class L>
std::vector<void*> Partners(L& link)
{
    std::vector<void*> out;
    for (auto* n = link.Head(); n; n = n->next)
        out.push_back(n->item);
    return out;
}

TEST(KxLink, LinkTwiceKeepsOneEntryEachSide)
{
    Object o;
    Window w;
    EXPECT_EQ(1, o.Link(&w));
    EXPECT_EQ(1, o.Link(&w));
    EXPECT_EQ(1, o.GetCount());
    EXPECT_EQ(1, w.GetCount());
    EXPECT_EQ(&o, w.GetPartner());
    EXPECT_EQ(0, o.Link(nullptr));
}

TEST(KxLink, SingleSideRefusesASecondPartner)
{
    Object x, y;
    Window w;
    ASSERT_EQ(1, w.Link(&x));
    EXPECT_EQ(0, w.Link(&y));
    EXPECT_EQ(1, w.Link(&x));
    // The multi side asking an occupied single side is refused and takes its entry back.
    EXPECT_EQ(0, y.Link(&w));
    EXPECT_EQ(0, y.GetCount());
    EXPECT_EQ(1, w.GetCount());
    EXPECT_EQ(-1, y.FindLink(&w));
    EXPECT_EQ(0, w.FindLink(&x));
}

TEST(KxLink, UnlinkAllReleasesNewestFirst)
{
    Object o;
    Window x, y, z;
    // Objects link to many windows through the locked multi side.
    ASSERT_EQ(1, o.Link(&x));
    ASSERT_EQ(1, o.Link(&y));
    ASSERT_EQ(1, o.Link(&z));
    EXPECT_EQ((std::vector<void*>{static_cast<CKxLink<Window, Object, 0>*>(&x),
                                  static_cast<CKxLink<Window, Object, 0>*>(&y),
                                  static_cast<CKxLink<Window, Object, 0>*>(&z)}),
              Partners(o));
    Window unlinked;
    EXPECT_EQ(1, o.Unlink(&unlinked));
    EXPECT_EQ(1, o.Unlink(nullptr));
    EXPECT_EQ(0, o.GetCount());
    for (Window* w : {&x, &y, &z})
        EXPECT_EQ(0, w->GetCount());
}

TEST(KxLink, DestructionUnlinksBothSides)
{
    Window w1, w2;
    {
        Object o;
        o.Link(&w1);
        w2.Link(&o);
        EXPECT_EQ(1, w1.GetCount());
        EXPECT_EQ(1, w2.GetCount());
    }
    EXPECT_EQ(0, w1.GetCount());
    EXPECT_EQ(0, w2.GetCount());

    Object o;
    {
        Window w;
        w.Link(&o);
        EXPECT_EQ(1, o.GetCount());
    }
    EXPECT_EQ(0, o.GetCount());
}

// Locked links: threads link and unlink their own windows to two shared objects from
// both sides while a reader walks the lists under their locks; no list ever holds a
// half link and each side ends empty.
TEST(KxLink, LockedLinksFromSeveralThreads)
{
    Object a, b;
    constexpr int kThreads = 4, kRounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (Object* o : {&a, &b}) {
                CKxLock lock(o->GetLinkLock());
                for (auto* n = o->Head(); n; n = n->next)
                    if (n->item == nullptr)
                        ++bad;
            }
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            Window w;
            for (int i = 0; i < kRounds; ++i) {
                Object* o = (i + t) % 2 ? &a : &b;
                if (i % 2 ? w.Link(o) != 1 : o->Link(&w) != 1)
                    ++bad;
                // The single side refuses the other object while it holds one.
                if (w.Link(o == &a ? &b : &a) != 0)
                    ++bad;
                if (i % 3 ? w.Unlink(nullptr) != 1 : o->Unlink(&w) != 1)
                    ++bad;
            }
        });
    for (auto& th : workers)
        th.join();
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(0, a.GetCount());
    EXPECT_EQ(0, b.GetCount());
}

} // namespace
