/*
 * Runs small CKxNetObject trees and single CKxNetMessage objects through their linking, routing,
 * queueing and byte handling. The Tree fixture links five nodes before each of its tests. A
 * message then enters at one node, goes up through the parents or down through the children, and
 * ends in the queue of the node whose ID matches its destination, or is refused with 0. The
 * message tests check the block layout, a code byte followed by the arguments, and who owns that
 * block.
 */
#include "core/base/KxLogCapture.h"
#include "core/net/KxNetObject.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Makes a two-byte message: the code byte and one argument byte. The last 1 passed to Build asks
// for a copy, which is needed because arg is gone once this function returns.
CKxNetMessage To(int dest, int code = 7, int src = 0)
{
    CKxNetMessage m;
    m.SetDestination(dest);
    m.SetSource(src);
    const BYTE arg = 0x42;
    m.Build(code, &arg, 1, 1);
    return m;
}

// root
//  +- a
//  |   +- a1
//  +- b
//       +- b1
struct Tree : ::testing::Test
{
    // Members are destroyed in reverse order (b1, b, a1, a, root), so in this tree the children go
    // before their parents.
    CKxNetObject root, a, a1, b, b1;
    void SetUp() override
    {
        ASSERT_EQ(1, root.LinkChild(&a));
        ASSERT_EQ(1, a.LinkChild(&a1));
        ASSERT_EQ(1, b.LinkParent(&root)); // from the child's side
        ASSERT_EQ(1, b.LinkChild(&b1));
    }
};

TEST_F(Tree, LinksAreTwoWayInLinkOrder)
{
    EXPECT_EQ(&root, a.GetParent());
    EXPECT_EQ(&root, b.GetParent());
    EXPECT_EQ(&b, b1.GetParent());
    ASSERT_EQ(2, root.GetChildCount());
    EXPECT_EQ(&a, root.GetChild(0));
    EXPECT_EQ(&b, root.GetChild(1));
    // An index one past the last child gives null, so a caller may walk the children until null.
    EXPECT_EQ(nullptr, root.GetChild(2));
    EXPECT_EQ(0, root.LinkChild(nullptr));
}

TEST_F(Tree, SecondParentIsRefusedAndFirstKept)
{
    EXPECT_EQ(0, b.LinkChild(&a1));
    EXPECT_EQ(0, a1.LinkParent(&b));
    EXPECT_EQ(&a, a1.GetParent());
    EXPECT_EQ(1, a.GetChildCount());
    EXPECT_EQ(1, b.GetChildCount());
    EXPECT_EQ(1, a.LinkChild(&a1)); // same pair again: no change
    EXPECT_EQ(1, a.GetChildCount());
}

// A loop in the tree (a bad setup file) would send routing round for ever.
TEST_F(Tree, AnAncestorIsNeverLinkedBelow)
{
    EXPECT_EQ(0, a1.LinkChild(&root)); // root has no parent, but it is a1's ancestor
    EXPECT_EQ(0, root.LinkParent(&a1));
    EXPECT_EQ(0, a1.LinkChild(&a));
    EXPECT_EQ(nullptr, root.GetParent());
    EXPECT_EQ(0, a1.GetChildCount());
    // An ID that no node has forces the longest walk each way: up over a and root, down over all
    // five nodes. Had one of the refused links been left half made, these calls would not come
    // back.
    CKxNetMessage m = To(-5, 2, a1.GetID()); // no such node
    EXPECT_EQ(0, a1.SendMessageToParent(m));
    EXPECT_EQ(0, root.SendMessageToChild(m));
}

TEST_F(Tree, UnlinkFromEitherSideRemovesBoth)
{
    // Null stands for whichever parent the node has at the moment.
    EXPECT_EQ(1, a1.UnlinkParent(nullptr));
    EXPECT_EQ(nullptr, a1.GetParent());
    EXPECT_EQ(0, a.GetChildCount());
    EXPECT_EQ(1, root.UnlinkChild(&b));
    EXPECT_EQ(nullptr, b.GetParent());
    EXPECT_EQ(1, root.GetChildCount());
    // Because of this, a result of 1 means "not linked now" and doesn't tell whether a link was
    // removed.
    EXPECT_EQ(1, root.UnlinkChild(&b)); // not linked: still 1
}

TEST_F(Tree, RoutesUpToTheNodeWithTheId)
{
    CKxNetMessage m = To(root.GetID());
    // The nodes passed on the way keep no copy; the message lands only in root's queue.
    EXPECT_EQ(1, a1.SendMessageToParent(m));
    EXPECT_EQ(1, root.GetQueuedCount());
    EXPECT_EQ(0, a.GetQueuedCount());
    EXPECT_EQ(0, a1.GetQueuedCount());
}

TEST_F(Tree, RoutesToItsOwnQueue)
{
    CKxNetMessage m = To(a1.GetID());
    // The sending node is itself a candidate, whichever direction is asked for.
    EXPECT_EQ(1, a1.SendMessageToParent(m));
    EXPECT_EQ(1, a1.GetQueuedCount());
    CKxNetMessage n = To(b.GetID());
    EXPECT_EQ(1, b.SendMessageToChild(n));
    EXPECT_EQ(1, b.GetQueuedCount());
    // Queueing a message also signals the node's event, which lets a consumer sleep until there is
    // something to pop.
    EXPECT_TRUE(b.GetMessageEvent()->TryWait());
}

TEST_F(Tree, UnknownDestinationIsRefused)
{
    // The stray node has a real ID but no link to the tree, so only the search can reject it.
    CKxNetObject stray;
    CKxNetMessage up = To(b1.GetID()); // not on a1's way up
    EXPECT_EQ(0, a1.SendMessageToParent(up));
    CKxNetMessage down = To(stray.GetID());
    EXPECT_EQ(0, root.SendMessageToChild(down));
    for (CKxNetObject* n : {&root, &a, &a1, &b, &b1})
        EXPECT_EQ(0, n->GetQueuedCount());
}

TEST_F(Tree, RoutesDownDepthFirstToTheSecondSubtree)
{
    CKxNetMessage m = To(b1.GetID(), 9, 77);
    // The branch under a holds no match, and that miss must not end the search before b's branch
    // is tried.
    EXPECT_EQ(1, root.SendMessageToChild(m));
    CKxNetMessage got;
    ASSERT_EQ(1, b1.PopMessage(got));
    EXPECT_EQ(b1.GetID(), got.GetDestination());
    EXPECT_EQ(77, got.GetSource());
    EXPECT_EQ(9, got.GetCode());
    EXPECT_EQ(0, b1.PopMessage(got));
    EXPECT_EQ(9, got.GetCode()); // untouched when empty
}

TEST_F(Tree, DestroyedChildLeavesItsParent)
{
    {
        // The inner scope ends tmp while it is still linked. Its destructor has to take it out of
        // b1, or b1 would hold a pointer to a dead node.
        CKxNetObject tmp;
        ASSERT_EQ(1, b1.LinkChild(&tmp));
        EXPECT_EQ(1, b1.GetChildCount());
    }
    EXPECT_EQ(0, b1.GetChildCount());
}

TEST(NetObject, IdsAreDistinctAndIncreasing)
{
    CKxNetObject x, y;
    EXPECT_LT(x.GetID(), y.GetID());
}

TEST(NetObject, FullQueueDropsThe1001stAndWarnsOnce)
{
    CKxLogCapture log(0);
    CKxNetObject n;
    CKxNetMessage m = To(n.GetID());
    for (int i = 0; i < KX_NET_QUEUE_SIZE; ++i)
        ASSERT_EQ(1, n.PushMessage(m)) << i;
    // One message is refused directly and one through routing; both count as lost, yet the
    // overflow warning appears once for the two.
    EXPECT_EQ(0, n.PushMessage(m));
    EXPECT_EQ(0, n.SendMessageToParent(m));
    EXPECT_EQ(2, n.GetLostCount());
    EXPECT_EQ(1, log.Count("Overflow (more then 1000 items)"));
    CKxNetMessage out;
    // Taking one message out makes room for exactly one more, and the number lost is reported once
    // the queue has moved again.
    ASSERT_EQ(1, n.PopMessage(out));
    EXPECT_EQ(1, n.PushMessage(m));
    EXPECT_TRUE(log.Has("Overflow, lost 2 items"));
}

TEST(NetObject, LinkLogsBothSides)
{
    CKxLogCapture log(8);
    CKxNetObject p, c;
    p.LinkChild(&c);
    EXPECT_TRUE(log.Has("CKxNetObject::Link", "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectParent>"));
    EXPECT_TRUE(log.Has("CKxNetObject::Link", "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectChild>"));
    // Pointers as uppercase hex at the pointer width, never glibc's "0x...".
    char text[80];
    std::snprintf(text, sizeof text, "CKxNetObjectParent> %016llX to %016llX", KxPtr(&p), KxPtr(&c));
    EXPECT_TRUE(log.Has("CKxNetObject::Link", text)) << text;
}

// A device node records its parent as the destination of its replies.
struct ReplyNode : CKxNetObject
{
    int replyTo = -1;
    int LinkParent(CKxNetObject* parent) override
    {
        // The base class decides first. After a refused link replyTo keeps its old value, so
        // replies never go to a node that isn't the parent.
        const int r = CKxNetObject::LinkParent(parent);
        if (r && parent)
            replyTo = parent->GetID();
        return r;
    }
};

// A link that throws is logged under the side that was asked and leaves no half link.
TEST(NetObject, ThrowingLinkIsLoggedAndUndone)
{
    struct Refusing : CKxNetObject
    {
        // Throws before the base class is reached, so the child's side is never linked.
        int LinkParent(CKxNetObject*) override { throw std::runtime_error("refused"); }
    };
    CKxLogCapture log(0);
    CKxNetObject app;
    Refusing dev;
    // The exception stays inside LinkChild and comes out as a result of 0.
    EXPECT_EQ(0, app.LinkChild(&dev));
    EXPECT_TRUE(log.Has("CKxNetObject::Link(Parent)", "Exception 0xE0000001"));
    EXPECT_EQ(0, app.GetChildCount());
    EXPECT_EQ(nullptr, dev.GetParent());
}

TEST(NetObject, LinkFromParentSideRunsTheChildOverride)
{
    CKxNetObject app;
    ReplyNode dev;
    // LinkChild has to go through the child's virtual LinkParent. If it set the parent by itself,
    // replyTo would stay at -1.
    ASSERT_EQ(1, app.LinkChild(&dev));
    EXPECT_EQ(app.GetID(), dev.replyTo);
}

// ---------------------------------------------------------------- messages

TEST(NetMessage, BuildCopyAndAdoptSizes)
{
    CKxNetMessage m;
    const int args = 0x01020304;
    // A copying Build adds the code byte itself: 4 argument bytes give a size of 5.
    ASSERT_EQ(1, m.Build(130, &args, 4, 1));
    EXPECT_EQ(5, m.GetSize());
    EXPECT_EQ(130, m.GetCode());

    ASSERT_EQ(1, m.Build(131, nullptr, 0, 1));
    EXPECT_EQ(1, m.GetSize());
    EXPECT_EQ(131, m.GetCode());

    // The block comes from malloc and isn't freed here, because the message takes it over. Its 6
    // bytes already include room for the code, so the size stays 6 and the arguments start at byte
    // 1.
    auto* block = static_cast<BYTE*>(std::malloc(6));
    std::memset(block, 0xAA, 6);
    ASSERT_EQ(1, m.Build(132, block, 6, 0)); // adopted, the caller counted the code byte
    EXPECT_EQ(6, m.GetSize());
    EXPECT_EQ(block, m.GetData());
    EXPECT_EQ(132, m.GetCode());
    EXPECT_EQ(0xAA, m.GetData()[5]);
}

TEST(NetMessage, SetDataCopyAndAdopt)
{
    CKxNetMessage m;
    BYTE src[3] = {1, 2, 3};
    EXPECT_EQ(0, m.SetData(nullptr, 3, 1));
    EXPECT_EQ(0, m.SetData(src, 0, 1));
    EXPECT_FALSE(m.HasData());
    ASSERT_EQ(1, m.SetData(src, 3, 1));
    EXPECT_NE(src, m.GetData());
    src[0] = 9;
    EXPECT_EQ(1, m.GetData()[0]);
    auto* own = static_cast<BYTE*>(std::malloc(2));
    own[0] = 5;
    own[1] = 6;
    ASSERT_EQ(1, m.SetData(own, 2, 0));
    EXPECT_EQ(own, m.GetData());
    EXPECT_EQ(2, m.GetSize());
    // Copying from inside the own block.
    ASSERT_EQ(1, m.SetData(m.GetData() + 1, 1, 1));
    // This is the former own[1]. The byte has to be copied before the old block is released, since
    // the source lies inside that block.
    EXPECT_EQ(6, m.GetData()[0]);
    EXPECT_EQ(1, m.GetSize());
}

TEST(NetMessage, GetArgsNeedsTheCodeByteAndTheLength)
{
    CKxNetMessage m;
    const BYTE args[4] = {1, 2, 3, 4};
    m.Build(140, args, 4, 1); // size 5
    BYTE out[5] = {};
    EXPECT_EQ(1, m.GetArgs(out, 4)); // length == size - 1
    EXPECT_EQ(0, std::memcmp(out, args, 4));
    // The arguments start after the code byte, so 5 bytes from there would run one past the end of
    // the 5-byte block.
    EXPECT_EQ(0, m.GetArgs(out, 5)); // length == size
    EXPECT_EQ(0, m.GetArgs(nullptr, 1));
    CKxNetMessage empty;
    // Even a length of 0 is refused when there is no block, as there is no code byte either.
    EXPECT_EQ(0, empty.GetArgs(out, 0));
    // Lengths at the end of the int range are refused, not wrapped round.
    EXPECT_EQ(0, m.GetArgs(out, INT_MAX));
    EXPECT_EQ(0, m.GetArgs(out, -1));
    // With the code byte the copy would need INT_MAX + 1 bytes, which an int can't hold.
    EXPECT_EQ(0, m.Build(141, args, INT_MAX, 1));
}

TEST(NetMessage, CopyAndAssign)
{
    CKxNetMessage a = To(5, 33, 6);
    CKxNetMessage b(a);
    EXPECT_EQ(5, b.GetDestination());
    EXPECT_EQ(6, b.GetSource());
    EXPECT_NE(a.GetData(), b.GetData());
    EXPECT_EQ(2, b.GetSize());

    // Assigning a message without a block clears the old block: it must not pass for
    // the new message's arguments.
    CKxNetMessage none;
    none.SetDestination(11);
    none.SetSource(12);
    b = none;
    EXPECT_EQ(11, b.GetDestination());
    EXPECT_EQ(12, b.GetSource());
    EXPECT_FALSE(b.HasData());
    EXPECT_EQ(0, b.GetSize());
    // A message without a block reports -1, which can't be mistaken for a code held in one byte.
    EXPECT_EQ(-1, b.GetCode());

    b = a;
    EXPECT_EQ(2, b.GetSize());
    EXPECT_EQ(33, b.GetCode());
    CKxNetMessage c(none);
    EXPECT_FALSE(c.HasData());
}

TEST(NetMessage, EvtErrorIsCutTo259Characters)
{
    struct Case
    {
        size_t textLength;
        size_t stored;
    };
    // 259 is the longest text kept whole and 260 the first to lose a character.
    for (const Case& c : {Case{0, 0}, Case{15, 15}, Case{259, 259}, Case{260, 259}, Case{1000, 259}}) {
        const std::string text(c.textLength, 'x');
        CKxNetMessage m;
        ASSERT_EQ(1, m.BuildEvtErrorF(-1, "%s", text.c_str()));
        EXPECT_EQ(EVT_COMMAND_ERROR, m.GetCode());
        EXPECT_EQ(KX_EVT_ERROR_SIZE, m.GetSize());
        int code = 0;
        // Byte 0 is the event code, bytes 1 to 4 the error number, and the text starts at byte 5.
        // The number is copied out because offset 1 isn't aligned for an int.
        std::memcpy(&code, m.GetData() + 1, 4);
        EXPECT_EQ(-1, code);
        const char* stored = reinterpret_cast<const char*>(m.GetData() + 5);
        // The bounded length keeps the check inside the text field even if the terminator were
        // absent.
        EXPECT_EQ(c.stored, strnlen(stored, KX_EVT_ERROR_TEXT)) << c.textLength;
        EXPECT_EQ(0, m.GetData()[KX_EVT_ERROR_SIZE - 1]);
    }
    CKxNetMessage m;
    m.BuildEvtErrorF(12, "%s", "UNKNOWN COMMAND");
    int code = 0;
    char text[300];
    ASSERT_EQ(1, m.GetEvtError(&code, text, sizeof text));
    EXPECT_EQ(12, code);
    EXPECT_STREQ("UNKNOWN COMMAND", text);
}

} // namespace
