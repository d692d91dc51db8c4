/*
 * Tests how pins are cabled, how a route is searched, marked, confirmed and released across
 * switches, and how cameras bind to capture sources. FindRoute marks the pins along a path and
 * pairs input with output inside each switch; IsRouteConfirmed then asks the switches along it,
 * and releasing undoes marks and pairs. CFakeSwitch says yes only to crossings the test put in
 * confirmed and records the others in requests, so the test plays the hardware. VideoGraph owns
 * the devices it builds, and its InUse count shows the marks: two for a straight cable and two
 * more for each switch crossed.
 */
#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Clock.h"
#include "video/model/tests/VideoGraphFixture.h"

#include <gtest/gtest.h>

#include <climits>

KX_BUILD_STAMP();

namespace {

using Pairs = std::vector<std::pair<int, int>>;

TEST(VideoPin, ConnectJoinsOppositeDirectionsOnly)
{
    VideoGraph g;
    CVideoCamera* a = g.Camera();
    CVideoCamera* b = g.Camera();
    CVideoCaptureDevice* board = g.Board(2);

    // Two outputs, two inputs and a null pin are all refused, and a refusal leaves the pin
    // unplugged.
    EXPECT_FALSE(a->GetOutputPin()->Connect(b->GetOutputPin()));
    EXPECT_FALSE(board->GetInput(0)->Connect(board->GetInput(1)));
    EXPECT_FALSE(a->GetOutputPin()->Connect(nullptr));
    EXPECT_EQ(a->GetOutputPin()->GetPeer(), nullptr);

    ASSERT_TRUE(a->GetOutputPin()->Connect(board->GetInput(0)));
    EXPECT_EQ(board->GetInput(0)->GetPeer(), a->GetOutputPin());
    // Plugging the input into another camera unplugs the first cable at both ends.
    ASSERT_TRUE(board->GetInput(0)->Connect(b->GetOutputPin()));
    EXPECT_EQ(a->GetOutputPin()->GetPeer(), nullptr);
    EXPECT_EQ(b->GetOutputPin()->GetPeer(), board->GetInput(0));
}

TEST(VideoPin, SetRouteRefusesATakenPartnerAndNullClearsBothSides)
{
    VideoGraph g;
    CFakeSwitch* m = g.Switch(2, 2);
    CVideoPin* in0 = m->GetInput(0);
    CVideoPin* in1 = m->GetInput(1);
    CVideoPin* out0 = m->GetOutput(0);

    ASSERT_TRUE(out0->SetRoute(in0));
    // A pair is exclusive from either side: out0 cannot swap its partner, and the free in1 cannot
    // take in0 away. It has to be cleared first, which can be done from either end; here in0
    // clears it and out0 is free again.
    EXPECT_FALSE(out0->SetRoute(in1));
    EXPECT_FALSE(in1->SetRoute(in0));
    EXPECT_EQ(in0->GetRoutePartner(), out0);
    EXPECT_TRUE(in0->SetRoute(nullptr));
    EXPECT_EQ(in0->GetRoutePartner(), nullptr);
    EXPECT_EQ(out0->GetRoutePartner(), nullptr);
    EXPECT_TRUE(out0->SetRoute(in1));
}

TEST(VideoPin, DeletingADeviceUnplugsItsCablesAndPartners)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CVideoCaptureDevice* board = g.Board(1);
    // Made outside the graph because the test deletes it itself; the graph's unique_ptr would
    // delete it a second time.
    auto* m = new CFakeSwitch(1, 1);
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, m, 0));
    ASSERT_TRUE(VideoGraph::Cable(m, 0, board, 0));
    delete m;
    EXPECT_EQ(cam->GetOutputPin()->GetPeer(), nullptr);
    EXPECT_EQ(board->GetInput(0)->GetPeer(), nullptr);
}

TEST(VideoRoute, CameraCabledStraightToABoard)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, board, 2));
    CVideoPin* out = cam->GetOutputPin();

    // The distance is the number of switches on the way, so a direct cable is 0 and INT_MAX means
    // that no cabling leads there.
    EXPECT_EQ(board->GetInput(2)->GetDistance(out), 0);
    EXPECT_EQ(board->GetInput(1)->GetDistance(out), INT_MAX);
    EXPECT_EQ(board->GetInput(1)->GetDistance(nullptr), INT_MAX);
    ASSERT_TRUE(out->FindRoute(board->GetInput(2)));
    EXPECT_TRUE(out->IsInUse());
    EXPECT_TRUE(board->GetInput(2)->IsInUse());
    EXPECT_EQ(g.InUse(), 2);
    EXPECT_TRUE(out->IsRouteConfirmed());
    EXPECT_EQ(out->GetRouteEnd(), board->GetInput(2));

    EXPECT_TRUE(cam->ReleaseVideo());
    EXPECT_EQ(g.InUse(), 0);
    // Without a marked route there is nothing to confirm, even though the cable is still plugged
    // in.
    EXPECT_FALSE(out->IsRouteConfirmed());
    EXPECT_FALSE(out->FindRoute(board->GetInput(1))); // not cabled
    EXPECT_FALSE(out->FindRoute(nullptr));
    EXPECT_EQ(g.InUse(), 0);
}

TEST(VideoRoute, OneMatrixSwitchesBeforeTheRouteIsConfirmed)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* m = g.Switch(8, 4);
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, m, 5));
    ASSERT_TRUE(VideoGraph::Cable(m, 2, board, 0));
    ASSERT_TRUE(VideoGraph::Cable(m, 3, board, 1));
    CVideoPin* out = cam->GetOutputPin();

    EXPECT_EQ(board->GetInput(1)->GetDistance(out), 1);
    ASSERT_TRUE(out->FindRoute(board->GetInput(1)));
    EXPECT_EQ(m->GetInput(5)->GetRoutePartner(), m->GetOutput(3));
    // The four marks are the camera output, matrix input 5, matrix output 3 and board input 1.
    EXPECT_EQ(g.InUse(), 4);

    // Each check until confirmed asks the matrix to switch again.
    EXPECT_FALSE(out->IsRouteConfirmed());
    EXPECT_FALSE(out->IsRouteConfirmed());
    EXPECT_EQ(m->requests, (Pairs{{5, 3}, {5, 3}}));
    m->confirmed.insert({5, 3});
    EXPECT_TRUE(out->IsRouteConfirmed());

    // Releasing must clear the pair inside the matrix as well as the marks, or a later SetRoute on
    // either pin would be refused.
    out->ReleaseRoute();
    EXPECT_EQ(g.InUse(), 0);
    EXPECT_EQ(m->GetInput(5)->GetRoutePartner(), nullptr);
    EXPECT_EQ(m->GetOutput(3)->GetRoutePartner(), nullptr);
}

TEST(VideoRoute, TwoMatricesInSeries)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* a = g.Switch(8, 4);
    CFakeSwitch* b = g.Switch(8, 4);
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, a, 1));
    // Two parallel links run between the matrices, output 0 to input 6 and output 1 to input 7, so
    // the search has a tie to settle and a spare to fall back on.
    ASSERT_TRUE(VideoGraph::Cable(a, 0, b, 6));
    ASSERT_TRUE(VideoGraph::Cable(a, 1, b, 7));
    ASSERT_TRUE(VideoGraph::Cable(b, 3, board, 0));
    CVideoPin* out = cam->GetOutputPin();

    EXPECT_EQ(board->GetInput(0)->GetDistance(out), 2);
    ASSERT_TRUE(out->FindRoute(board->GetInput(0)));
    // Both links between the matrices are equally near: the lower input wins.
    EXPECT_EQ(b->GetInput(6)->GetRoutePartner(), b->GetOutput(3));
    EXPECT_EQ(a->GetInput(1)->GetRoutePartner(), a->GetOutput(0));
    // Three cables with two marked ends each: camera to a, a to b, and b to the board.
    EXPECT_EQ(g.InUse(), 6);

    EXPECT_FALSE(out->IsRouteConfirmed());
    EXPECT_EQ(a->requests, (Pairs{{1, 0}}));
    EXPECT_TRUE(b->requests.empty()); // the walk stops at the first unconfirmed crossing
    a->confirmed.insert({1, 0});
    // With a confirmed, the same call gets as far as b and posts its crossing. A route over n
    // switches that are all unconfirmed thus needs several checks, one more crossing being
    // requested as each is confirmed.
    EXPECT_FALSE(out->IsRouteConfirmed());
    EXPECT_EQ(b->requests, (Pairs{{6, 3}}));
    b->confirmed.insert({6, 3});
    EXPECT_TRUE(out->IsRouteConfirmed());

    // A second camera on the same first matrix takes the other link.
    CVideoCamera* cam2 = g.Camera();
    ASSERT_TRUE(VideoGraph::Cable(cam2, 0, a, 2));
    ASSERT_TRUE(VideoGraph::Cable(b, 2, board, 1));
    // The first camera still holds the link into input 6, which would otherwise win the tie, so
    // the search has to pass over pins in use and take input 7.
    ASSERT_TRUE(cam2->GetOutputPin()->FindRoute(board->GetInput(1)));
    EXPECT_EQ(a->GetInput(2)->GetRoutePartner(), a->GetOutput(1));
    EXPECT_EQ(b->GetInput(7)->GetRoutePartner(), b->GetOutput(2));
}

TEST(VideoRoute, TwoCamerasCompetingForOneOutput)
{
    VideoGraph g;
    CVideoCamera* first = g.Camera();
    CVideoCamera* second = g.Camera();
    CFakeSwitch* m = g.Switch(8, 4);
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(VideoGraph::Cable(first, 0, m, 0));
    ASSERT_TRUE(VideoGraph::Cable(second, 0, m, 1));
    ASSERT_TRUE(VideoGraph::Cable(m, 0, board, 0));
    CVideoPin* target = board->GetInput(0);

    ASSERT_TRUE(first->GetOutputPin()->FindRoute(target));
    // The first route holds matrix output 0, the only way to the target. Its marks are counted
    // before the second search so that a partly marked path left behind would show up as a higher
    // number.
    const int marked = g.InUse();
    EXPECT_FALSE(second->GetOutputPin()->FindRoute(target));
    EXPECT_EQ(g.InUse(), marked); // a failed search leaves no marks
    EXPECT_FALSE(second->RequestVideo(target, FALSE, FALSE, 3000));

    EXPECT_TRUE(first->ReleaseVideo());
    // Releasing the first camera is enough to free the output; the second then gets the same
    // output through input 1, and input 0 is left without a partner.
    EXPECT_TRUE(second->GetOutputPin()->FindRoute(target));
    EXPECT_EQ(m->GetInput(1)->GetRoutePartner(), m->GetOutput(0));
    EXPECT_EQ(m->GetInput(0)->GetRoutePartner(), nullptr);
}

TEST(VideoRoute, ACablingLoopEndsTheSearch)
{
    // Output 0 of a feeds b, and output 0 of b feeds input 1 of a, so a search that followed
    // cables without a stop would go round between the two for ever.
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* a = g.Switch(2, 2);
    CFakeSwitch* b = g.Switch(2, 2);
    CVideoCaptureDevice* board = g.Board(2);
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, a, 0));
    ASSERT_TRUE(VideoGraph::Cable(a, 0, b, 0));
    ASSERT_TRUE(VideoGraph::Cable(b, 0, a, 1)); // back round
    ASSERT_TRUE(VideoGraph::Cable(b, 1, board, 1));
    CVideoPin* out = cam->GetOutputPin();

    // Board input 0 has no cable, so the search must come back empty-handed and leave nothing
    // marked.
    EXPECT_EQ(board->GetInput(0)->GetDistance(out), INT_MAX);
    EXPECT_FALSE(out->FindRoute(board->GetInput(0)));
    EXPECT_EQ(g.InUse(), 0);

    EXPECT_EQ(board->GetInput(1)->GetDistance(out), 2);
    ASSERT_TRUE(out->FindRoute(board->GetInput(1)));
    EXPECT_EQ(a->GetInput(0)->GetRoutePartner(), a->GetOutput(0));
    EXPECT_EQ(b->GetInput(0)->GetRoutePartner(), b->GetOutput(1));
    // The way through input 1 of a would be the loop; the route found must not touch it.
    EXPECT_EQ(a->GetInput(1)->GetRoutePartner(), nullptr);
    a->confirmed.insert({0, 0});
    b->confirmed.insert({0, 1});
    EXPECT_TRUE(out->IsRouteConfirmed());
    out->ReleaseRoute();
    EXPECT_EQ(g.InUse(), 0);
}

TEST(VideoRoute, AMarkedRouteCountsOnlyForItsOwnTarget)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* m = g.Switch(4, 2);
    CVideoCaptureDevice* board = g.Board(2);
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, m, 0));
    ASSERT_TRUE(VideoGraph::Cable(m, 0, board, 0));
    ASSERT_TRUE(VideoGraph::Cable(m, 1, board, 1));
    // Both crossings are confirmed beforehand, so the results below depend only on which route is
    // marked, not on waiting for the matrix.
    m->confirmed = {{0, 0}, {0, 1}};
    CVideoPin* out = cam->GetOutputPin();

    ASSERT_TRUE(cam->RequestVideo(board->GetInput(0), FALSE, FALSE, 3000));
    EXPECT_TRUE(cam->RequestVideo(board->GetInput(0), FALSE, FALSE, 3000));
    // Asked for the other input, the camera is routed anew rather than told "done".
    EXPECT_TRUE(cam->RequestVideo(board->GetInput(1), FALSE, FALSE, 3000));
    EXPECT_EQ(out->GetRouteEnd(), board->GetInput(1));
    // The old branch has to be freed completely, while the camera output and matrix input 0 are
    // marked again for the new one. That gives four marks and not six.
    EXPECT_FALSE(board->GetInput(0)->IsInUse());
    EXPECT_FALSE(m->GetOutput(0)->IsInUse());
    EXPECT_EQ(m->GetInput(0)->GetRoutePartner(), m->GetOutput(1));
    EXPECT_EQ(g.InUse(), 4);

    // An input it cannot reach: the old route is gone and nothing is marked.
    CVideoCaptureDevice* other = g.Board(1);
    EXPECT_FALSE(cam->RequestVideo(other->GetInput(0), FALSE, FALSE, 3000));
    EXPECT_EQ(g.InUse(), 0);
}

TEST(VideoRoute, GetDistanceIgnoresMarksAndTakesTheShortestCabling)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* a = g.Switch(1, 2);
    CFakeSwitch* b = g.Switch(1, 1);
    CVideoCaptureDevice* board = g.Board(2);
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, a, 0));
    ASSERT_TRUE(VideoGraph::Cable(a, 0, b, 0));
    ASSERT_TRUE(VideoGraph::Cable(b, 0, board, 0));
    ASSERT_TRUE(VideoGraph::Cable(a, 1, board, 1));
    CVideoPin* out = cam->GetOutputPin();

    // Input 0 is reached through a and then b, input 1 straight from a.
    EXPECT_EQ(board->GetInput(0)->GetDistance(out), 2);
    EXPECT_EQ(board->GetInput(1)->GetDistance(out), 1);
    // This route occupies the camera output and the only input of a, both of which the way to
    // input 1 needs as well. Its distance stays 1 all the same, since only the cabling is
    // measured; a finite distance therefore does not promise that FindRoute will succeed.
    ASSERT_TRUE(out->FindRoute(board->GetInput(0)));
    EXPECT_EQ(board->GetInput(1)->GetDistance(out), 1); // marks do not count
    // Input 1 wins at distance 1 although input 0 has the lower index, because its distance is 2.
    // The index decides only between equals.
    EXPECT_EQ(board->FindNearestInput(out, -1), 1);
}

TEST(VideoRoute, FindNearestInputTakesTheLowerIndexOnTiesAndStartsStrictlyAfter)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CFakeSwitch* m = g.Switch(1, 4);
    CVideoCaptureDevice* board = g.Board(4);
    ASSERT_TRUE(VideoGraph::Cable(cam, 0, m, 0));
    // Inputs 1 and 2 are both at distance 1; inputs 0 and 3 stay without a cable and must never be
    // returned.
    ASSERT_TRUE(VideoGraph::Cable(m, 1, board, 1));
    ASSERT_TRUE(VideoGraph::Cable(m, 2, board, 2));
    CVideoPin* out = cam->GetOutputPin();

    struct Case
    {
        int after;
        int expected;
    };
    // The second argument is the last index already tried. After 1 the answer is 2, and after 2 it
    // is -1, since input 3 is not cabled. A negative start covers all inputs, and a start at or
    // past the last one, even INT_MAX, finds nothing.
    for (const Case c : {Case{-1, 1}, Case{-7, 1}, Case{0, 1}, Case{1, 2}, Case{2, -1}, Case{3, -1},
                         Case{4, -1}, Case{INT_MAX, -1}}) {
        EXPECT_EQ(board->FindNearestInput(out, c.after), c.expected) << "after " << c.after;
    }
    EXPECT_EQ(board->FindNearestInput(nullptr, -1), -1);
    // A camera without a cable reaches no input, which gives -1 just as a null pin does.
    CVideoCamera* loose = g.Camera();
    EXPECT_EQ(board->FindNearestInput(loose->GetOutputPin(), -1), -1);
}

// Gives each request test one camera on matrix input 3 and the board on matrix output 1, so the
// crossing to confirm is {3, 1} and a marked route counts four pins.
class VideoRequest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::SetClock(&clock);
        cam = g.Camera();
        m = g.Switch(8, 4);
        board = g.Board();
        ASSERT_TRUE(VideoGraph::Cable(cam, 0, m, 3));
        ASSERT_TRUE(VideoGraph::Cable(m, 1, board, 0));
    }
    // Clears the global pointer before the fixture's clock is destroyed.
    void TearDown() override { plat::SetClock(nullptr); }

    plat::FakeClock clock;
    VideoGraph g;
    // These three are borrowed from the graph, which deletes them.
    CVideoCamera* cam = nullptr;
    CFakeSwitch* m = nullptr;
    CVideoCaptureDevice* board = nullptr;
};

TEST_F(VideoRequest, APendingRequestThatNeverConfirmsIsReleasedAfterItsTimeOut)
{
    EXPECT_FALSE(cam->RequestVideo(board->GetInput(0), TRUE, TRUE, 3000));
    EXPECT_EQ(cam->GetPendingTarget(), board->GetInput(0));
    // Sixty steps of 50 ms bring the clock to exactly 3000 ms, which still counts as within the
    // time-out. With the request itself that makes 1 + 60 = 61 switches asked for.
    for (int t = 50; t <= 3000; t += 50) {
        clock.Advance(50);
        cam->CheckState();
    }
    EXPECT_EQ(cam->GetPendingTarget(), board->GetInput(0));
    EXPECT_EQ(g.InUse(), 4);
    EXPECT_EQ(m->requests.size(), 61u); // the request, then every 50 ms check
    clock.Advance(1);
    // The check that finds the time-out passed still asks the matrix once more before it gives up,
    // hence request 62. A confirmation arriving this late is thus still looked for.
    cam->CheckState();
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
    EXPECT_EQ(g.InUse(), 0);
    EXPECT_EQ(m->requests.size(), 62u);
    cam->CheckState();
    EXPECT_EQ(m->requests.size(), 62u); // nothing pending any more
}

TEST_F(VideoRequest, AConfirmedRequestIsReleasedWhenAskedAndTheMatrixStaysSwitched)
{
    EXPECT_FALSE(cam->RequestVideo(board->GetInput(0), TRUE, TRUE, 3000));
    clock.Advance(50);
    cam->CheckState();
    EXPECT_EQ(cam->GetPendingTarget(), board->GetInput(0));
    // The next check finds the crossing confirmed, ends the pending request and, because release
    // was asked for, clears all four marks.
    m->confirmed.insert({3, 1});
    clock.Advance(50);
    cam->CheckState();
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
    EXPECT_EQ(g.InUse(), 0);
}

TEST_F(VideoRequest, AConfirmedRequestWithoutReleaseKeepsItsRoute)
{
    // Confirmed in advance, so the request succeeds at once and is not left pending although it
    // asks to be kept. With release off, the marks stay until someone releases them.
    m->confirmed.insert({3, 1});
    EXPECT_TRUE(cam->RequestVideo(board->GetInput(0), TRUE, FALSE, 3000));
    cam->CheckState();
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
    EXPECT_EQ(g.InUse(), 4);
    EXPECT_TRUE(cam->GetOutputPin()->IsRouteConfirmed());
}

TEST_F(VideoRequest, ARequestWithoutKeepDropsTheOneThatWasPending)
{
    EXPECT_FALSE(cam->RequestVideo(board->GetInput(0), TRUE, TRUE, 3000));
    // The result is FALSE because the matrix has not confirmed, not because the route failed: the
    // pins stay marked, but the pending target of the first request is dropped.
    EXPECT_FALSE(cam->RequestVideo(board->GetInput(0), FALSE, TRUE, 3000));
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
    EXPECT_EQ(g.InUse(), 4); // marked, waiting for the matrix
    // Far beyond the 3000 ms, yet nothing is released: the time-out belongs to the pending
    // request, and there is none. A caller that does not ask to keep the request has to release
    // the route itself.
    clock.Advance(10000);
    cam->CheckState();
    EXPECT_EQ(g.InUse(), 4);
}

TEST(VideoWindow, CameraAndSourceStayBoundBothWays)
{
    VideoGraph g;
    CVideoCamera* a = g.Camera();
    CVideoCamera* b = g.Camera();
    CTestSource s1;
    CTestSource s2;

    EXPECT_TRUE(a->SetWindow(&s1));
    EXPECT_EQ(s1.GetCamera(), a);
    // The binding is one to one, so either setter has to undo the old partner's pointer too. Here
    // s1 loses its camera; below, a loses its window when b takes s2.
    EXPECT_TRUE(s2.SetCamera(a)); // takes a from s1
    EXPECT_EQ(a->GetWindow(), &s2);
    EXPECT_EQ(s1.GetCamera(), nullptr);
    EXPECT_TRUE(b->SetWindow(&s2)); // takes s2 from a
    EXPECT_EQ(a->GetWindow(), nullptr);
    EXPECT_EQ(s2.GetCamera(), b);
    // Binding the same pair again succeeds and must not break the bond.
    EXPECT_TRUE(b->SetWindow(&s2));
    EXPECT_TRUE(b->SetWindow(nullptr));
    EXPECT_EQ(s2.GetCamera(), nullptr);

    {
        // The source dies first while bound, so it has to clear the camera's pointer on its way
        // out, or the camera would keep the address of a dead object.
        CTestSource gone;
        a->SetWindow(&gone);
    }
    EXPECT_EQ(a->GetWindow(), nullptr);
}

TEST(VideoCaptureDevice, SourceSlotsAreChecked)
{
    VideoGraph g;
    CVideoCaptureDevice* board = g.Board(2);
    CVideoCamera* cam = g.Camera();
    CTestSource s0;
    CTestSource s1;

    // With two inputs the valid slots are 0 and 1; a null source is refused as well.
    EXPECT_FALSE(board->SetSource(-1, &s0));
    EXPECT_FALSE(board->SetSource(2, &s0));
    EXPECT_FALSE(board->SetSource(0, nullptr));
    EXPECT_TRUE(board->SetSource(0, &s0));
    // A filled slot is not overwritten: the first source stays until RemoveSource empties the
    // slot.
    EXPECT_FALSE(board->SetSource(0, &s1));
    EXPECT_EQ(board->GetSource(0), &s0);

    // The camera is bound to the source in the slot, so a slot without one has nothing to bind it
    // to.
    EXPECT_FALSE(board->SetCamera(1, cam)); // no source there
    EXPECT_FALSE(board->SetCamera(0, nullptr));
    EXPECT_TRUE(board->SetCamera(0, cam));
    EXPECT_EQ(cam->GetWindow(), &s0);

    CKxImageDIB image;
    // Slot 1 is empty and slot 5 does not exist; both fail without reaching a source. On slot 0
    // the 1500 ms arrive at the source unchanged.
    EXPECT_FALSE(board->GetImage(1, image, 0));
    EXPECT_FALSE(board->GetImage(5, image, 0));
    EXPECT_TRUE(board->GetImage(0, image, 1500));
    EXPECT_EQ(s0.lastMsBack, 1500);
    board->RemoveSource(&s0);
    EXPECT_EQ(board->GetSource(0), nullptr);

    // The slots follow the number of inputs, so index 2, refused above, is valid now.
    board->CreatePins(3, 0); // new pins, empty slots
    EXPECT_EQ(board->GetSource(0), nullptr);
    EXPECT_TRUE(board->SetSource(2, &s1));
}

TEST(VideoDevice, PinCountsAreBounded)
{
    CVideoDevice d;
    // A negative count becomes zero instead of failing the call, and the two outputs are still
    // made.
    d.CreatePins(-3, 2);
    EXPECT_EQ(d.GetInputCount(), 0);
    EXPECT_EQ(d.GetOutputCount(), 2);
    EXPECT_EQ(d.GetOutput(1)->GetIndex(), 1);
    EXPECT_EQ(d.GetOutput(1)->GetOwner(), &d);
    EXPECT_TRUE(d.GetOutput(0)->IsOutput());
    // One past the last output gives null, as does any input index when there are no inputs;
    // callers must check before using the pin.
    EXPECT_EQ(d.GetOutput(2), nullptr);
    EXPECT_EQ(d.GetInput(0), nullptr);
    // About a billion pins are asked for; the count is held to 4096 at most, so the call cannot
    // exhaust memory.
    d.CreatePins(1 << 30, 0);
    EXPECT_LE(d.GetInputCount(), 4096);
    d.DeletePins();
    EXPECT_EQ(d.GetInputCount(), 0);
    // Without pins there is no crossing, and the base device answers FALSE.
    EXPECT_FALSE(d.IsSwitched(0, 0));
}

} // namespace
