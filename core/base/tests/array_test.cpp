/*
 * Checks CKxArray's indexed access, insertion, removal and copying with GoogleTest. Make fills an
 * array through Add, and Items reads it back by index into a vector, so the tests can compare
 * plain values. Fixed cases cover the edges of the index range, and a seeded random run holds the
 * array against a std::list that goes through the same operations.
 */
#include "core/base/KxArray.h"
#include "core/base/KxLogCapture.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>

namespace {

using IntArray = CKxArray<int, int>;

IntArray Make(std::initializer_list<int> items)
{
    IntArray a;
    for (int v : items)
        a.Add(v);
    return a;
}

std::vector<int> Items(IntArray& a)
{
    std::vector<int> out;
    for (int i = 0; i < a.GetCount(); ++i)
        out.push_back(a.GetAt(i));
    return out;
}

TEST(KxArray, BadIndexLogsAndHandsOutAFreshDefault)
{
    CKxLogCapture log(0);
    IntArray a = Make({1, 2, 3});
    // Just below and just past the valid indices 0 to 2 of a three-item array.
    for (int bad : {-1, 3}) {
        int& item = a.GetAt(bad);
        EXPECT_EQ(0, item);
        item = 77; // a caller writing into the default must not leak into the next failure
        EXPECT_EQ(0, a.GetAt(bad));
        EXPECT_TRUE(log.Has("CKxArray::GetAt", "Index " + std::to_string(bad) + " is out of bounds [0..3)"));
    }
    EXPECT_TRUE(log.Has(" ERROR "));
}

TEST(KxArray, InsertAtTable)
{
    // InsertAt takes an index from 0 up to and including the count: with five items, 5 appends,
    // while 6 returns 0 and leaves the array as it was.
    struct Case { std::vector<int> before; int index; int result; std::vector<int> after; };
    const Case cases[] = {
        {{}, 0, 1, {9}},
        {{0, 1, 2, 3, 4}, 2, 1, {0, 1, 9, 2, 3, 4}},
        {{0, 1, 2, 3, 4}, 0, 1, {9, 0, 1, 2, 3, 4}},
        {{0, 1, 2, 3, 4}, 5, 1, {0, 1, 2, 3, 4, 9}},
        {{0, 1, 2, 3, 4}, 6, 0, {0, 1, 2, 3, 4}},
        {{0, 1}, -1, 0, {0, 1}},
    };
    for (const auto& c : cases) {
        IntArray a;
        for (int v : c.before)
            a.Add(v);
        EXPECT_EQ(c.result, a.InsertAt(c.index, 9)) << "index " << c.index;
        EXPECT_EQ(c.after, Items(a));
        // Every node knows its index after the renumbering.
        int i = 0;
        for (auto* n = a.Head(); n; n = n->next)
            EXPECT_EQ(i++, n->index);
    }
}

TEST(KxArray, RemoveEdges)
{
    IntArray a = Make({5});
    EXPECT_EQ(1, a.RemoveAt(0));
    EXPECT_EQ(nullptr, a.Head());
    EXPECT_EQ(nullptr, a.Tail());
    EXPECT_EQ(nullptr, a.Cursor());
    // On an empty array each removal returns 0.
    EXPECT_EQ(0, a.RemoveTail());
    EXPECT_EQ(0, a.RemoveHead());
    EXPECT_EQ(0, a.RemoveAt(0));
}

TEST(KxArray, PointerArrayLeavesObjectsAlive)
{
    // RemoveAll must leave the pointed-to object alone, so the test still reads the string and
    // deletes it itself.
    auto* s = new std::string("alive");
    CKxArray<std::string*, std::string*> a;
    a.Add(s);
    a.RemoveAll();
    EXPECT_EQ("alive", *s);
    delete s;
}

TEST(KxArray, RandomOperationsMatchAList)
{
    // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    IntArray a;
    std::list<int> oracle;
    for (int step = 0; step < 5000; ++step) {
        const int op = static_cast<int>(rng() % 6);
        const int n = static_cast<int>(oracle.size());
        // Ranges from 0 to n, one past the last item, because InsertAt takes n as an append; the
        // removal and read cases skip that value, and so skip an empty list too.
        const int index = n ? static_cast<int>(rng() % (n + 1)) : 0;
        switch (op) {
        case 0:
        case 1:
            a.Add(step);
            oracle.push_back(step);
            break;
        case 2:
            if (a.InsertAt(index, step))
                oracle.insert(std::next(oracle.begin(), index), step);
            break;
        case 3:
            if (index < n) {
                ASSERT_EQ(1, a.RemoveAt(index));
                oracle.erase(std::next(oracle.begin(), index));
            }
            break;
        case 4:
            if (index < n) {
                ASSERT_EQ(*std::next(oracle.begin(), index), a.GetAt(index));
            }
            break;
        default:
            // Clears about once in 300 steps (one operation in six, then one draw in 50), which
            // leaves the list room to grow.
            if (rng() % 50 == 0) {
                a.RemoveAll();
                oracle.clear();
            }
        }
        ASSERT_EQ(static_cast<int>(oracle.size()), a.GetCount());
    }
    EXPECT_EQ(std::vector<int>(oracle.begin(), oracle.end()), Items(a));
}

TEST(KxArray, CopyAndClassItems)
{
    CKxArray<std::string> a;
    a.Add("one");
    a.AddEmptyRef() = "two";
    CKxArray<std::string> b;
    // Copy must replace this item, not append to it: the count afterwards is 2, not 3.
    b.Add("old");
    b.Copy(a);
    ASSERT_EQ(2, b.GetCount());
    EXPECT_EQ("one", b[0]);
    EXPECT_EQ("two", b[1]);
    CKxArray<std::string> c(a);
    EXPECT_EQ("two", c.GetAt(1));
    // Copying an array onto itself keeps its items.
    c.Copy(c);
    ASSERT_EQ(2, c.GetCount());
    EXPECT_EQ("one", c[0]);
    EXPECT_EQ("two", c[1]);
}

} // namespace
