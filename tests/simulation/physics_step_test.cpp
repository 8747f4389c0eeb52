/*
 * Checks one tick of the world and its parts: moving a train, following switches, copying
 * committed positions and finding collisions. MoveTrain and CheckCollisions are also called on
 * their own, with train positions set by hand, so that a case does not depend on the rest of a
 * tick. Switch positions are set directly at the controller, without a request. Update puts the
 * parts together, and after a crash it leaves trains and switches as they are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "simulation/railway_physics.h"
#include "world_fixture.h"

namespace keldane {
namespace {

constexpr double kPlaneTolerance = 5e-5;  // plane points are given to four decimals
// Where switch 6 is in the level's list.
constexpr std::size_t kSwitch6 = 10;

using PhysicsStepTest = testing::WorldTest;

TEST_F(PhysicsStepTest, FirstTickMovesBothTrainsAndPlacesThemOnThePlane) {
  world_.Update();
  // The speed is the distance covered in one tick: A goes from 209.4395 to 217.4395, and B,
  // running backwards, from 942.4778 to 927.4778.
  EXPECT_EQ(TrainA().Position, (Position{2, 217.43951023931953, 8.0}));
  EXPECT_NEAR(TrainA().Plane().X, 492.9937, kPlaneTolerance);
  EXPECT_NEAR(TrainA().Plane().Y, 477.0655, kPlaneTolerance);
  EXPECT_EQ(TrainB().Position, (Position{3, 927.4777960769379, -15.0}));
  EXPECT_NEAR(TrainB().Plane().X, 100.3749, kPlaneTolerance);
  EXPECT_NEAR(TrainB().Plane().Y, 314.9938, kPlaneTolerance);
  EXPECT_FALSE(world_.State.IsCrash);
}

// --- One train's move ---

struct MoveCase {
  const char* name;
  Position start;
  // Ids of the switches set to diverging before the move; the others stay straight, as the level
  // builds them.
  std::vector<std::int32_t> committed_diverging;
  Position expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTrainTest : public testing::WorldTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTrainTest, EndsWhereTheTrackAndTheCommittedSwitchesLeadIt) {
  const MoveCase& c = GetParam();
  for (std::int32_t id : c.committed_diverging) plc_->CommittedStates.Set(id, true);
  TrainA().Position = c.start;
  world_.MoveTrain(TrainA());
  EXPECT_EQ(TrainA().Position, c.expected);
}

// Running off an end wraps by the track's length: 625 + 8 - 628.3185 = 4.6815, and 5 - 15 +
// 1884.9556 = 1874.9556. A switch is judged after the advance: 412 + 8 = 420 is 1.12 past switch
// 6's trigger at 418.88, so the train lands exactly on the target and keeps its pace of 8 with the
// target's sign. Backwards, 404 is 14.88 away and within reach, so only the direction prevents the
// diversion. The reach of 15 is exclusive: 16 - 1 = 15 stays on the track, and the next smaller
// double is diverted.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTrainTest,
    ::testing::Values(
        MoveCase{"RunsOffTheEnd", {1, 625.0, 8.0}, {}, {1, 4.681469282041348, 8.0}},
        MoveCase{"RunsOffTheStart", {3, 5.0, -15.0}, {}, {3, 1874.9555921538758, -15.0}},
        MoveCase{"FollowsDivergingSwitch", {2, 412.0, 8.0}, {6}, {3, 628.3185307179585, -8.0}},
        MoveCase{"PassesStraightSwitch", {2, 412.0, 8.0}, {}, {2, 420.0, 8.0}},
        MoveCase{
            "AgainstTheTriggerDirectionIsNotDiverted", {2, 412.0, -8.0}, {6}, {2, 404.0, -8.0}},
        MoveCase{"StandingTrainNeitherMovesNorIsDiverted", {1, 0.0, 0.0}, {1}, {1, 0.0, 0.0}},
        MoveCase{"ExactlyAtSwitchReachIsNotDiverted", {1, 16.0, -1.0}, {1}, {1, 15.0, -1.0}},
        MoveCase{"JustInsideSwitchReachIsDiverted",
                 {1, std::nextafter(16.0, 0.0), -1.0},
                 {1},
                 {2, 0.0, 1.0}},
        MoveCase{"UnknownSegmentStays", {9, 5.0, 8.0}, {}, {9, 5.0, 8.0}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(PhysicsStepTest, DivertedTrainIsDrawnAtTheTarget) {
  plc_->CommittedStates.Set(6, true);
  TrainA().Position = {2, 412.0, 8.0};
  world_.MoveTrain(TrainA());
  // The target lies at 2*pi/3 on track 3, so X is 400 + 300 * cos(2*pi/3) = 250.
  EXPECT_NEAR(TrainA().Plane().X, 250.0, kPlaneTolerance);
  EXPECT_NEAR(TrainA().Plane().Y, 559.8076, kPlaneTolerance);
}

// The plane point is worked out when read, from where the move left the
// train: the very doubles of the segment's mapping at that place, however
// many moves came before.
TEST_F(PhysicsStepTest, PlanePointIsTheSegmentsPointWhereTheMoveEnded) {
  for (int tick = 0; tick < 100; ++tick) world_.Update();
  for (const TrainState& train : world_.State.Trains) {
    // Track ids start at 1 and follow the list order, hence the minus one; the assertion below
    // confirms the match before the segment is used.
    const TrackSegment& track = world_.Tracks[static_cast<std::size_t>(train.Position.TrackId - 1)];
    ASSERT_EQ(track.Id, train.Position.TrackId);
    const PlanePoint expected = track.PointAt(train.Position.Distance);
    EXPECT_EQ(train.Plane().X, expected.X);
    EXPECT_EQ(train.Plane().Y, expected.Y);
  }
}

TEST_F(PhysicsStepTest, TrainOnUnknownSegmentKeepsItsPlanePoint) {
  // A first move replaces the initial (0, 0), so a point that was kept can be told from one that
  // was never set.
  world_.MoveTrain(TrainA());
  const PlanePoint placed = TrainA().Plane();
  TrainA().Position = {9, 5.0, 8.0};
  world_.MoveTrain(TrainA());
  EXPECT_EQ(TrainA().Plane().X, placed.X);
  EXPECT_EQ(TrainA().Plane().Y, placed.Y);
}

TEST_F(PhysicsStepTest, TrainDivertedOntoAnUnknownSegmentKeepsItsLastPlanePoint) {
  // The trigger at 820 is 16 away after the first move, to 804, and 8 away after the second, to
  // 812. Only the second move diverts the train, and since segment 9 has no geometry, the point
  // for 804 must remain.
  world_.AddSwitch(40, false, Position{2, 820.0, 1.0}, Position{9, 0.0, 1.0});
  plc_->CommittedStates.Set(40, true);
  TrainA().Position = {2, 796.0, 8.0};
  world_.MoveTrain(TrainA());  // to 804: out of the new switch's reach
  const PlanePoint placed = TrainA().Plane();
  world_.MoveTrain(TrainA());  // to 812, and on to segment 9
  EXPECT_EQ(TrainA().Position.TrackId, 9);
  EXPECT_EQ(TrainA().Plane().X, placed.X);
  EXPECT_EQ(TrainA().Plane().Y, placed.Y);
}

TEST_F(PhysicsStepTest, CrashedTrainDoesNotMove) {
  TrainA().IsCrashed = true;
  const Position before = TrainA().Position;
  world_.MoveTrain(TrainA());
  EXPECT_EQ(TrainA().Position, before);
  // The train was marked as crashed before any move, so its plane point is still the initial one.
  EXPECT_EQ(TrainA().Plane().X, 0.0);
}

// A move reads the committed position at that moment; IsSwitched is only the
// copy taken at the start of the tick.
TEST_F(PhysicsStepTest, MoveFollowsTheCommittedPositionNotTheTicksCopy) {
  world_.Update();  // copies every switch as STRAIGHT
  plc_->CommittedStates.Set(6, true);
  TrainA().Position = {2, 412.0, 8.0};
  world_.MoveTrain(TrainA());
  EXPECT_EQ(TrainA().Position.TrackId, 3);
  EXPECT_FALSE(world_.State.IsSwitched[kSwitch6]);

  plc_->CommittedStates.Set(6, false);
  world_.Update();
  EXPECT_FALSE(world_.State.IsSwitched[kSwitch6]);
  // Now the mismatch is the other way round: the copy says diverging while the controller says
  // straight, and the train must pass.
  world_.State.IsSwitched[kSwitch6] = true;  // out of step with the controller
  TrainA().Position = {2, 412.0, 8.0};
  world_.MoveTrain(TrainA());
  EXPECT_EQ(TrainA().Position, (Position{2, 420.0, 8.0}));
}

TEST_F(PhysicsStepTest, TickCopiesTheCommittedPositionsIntoTheSwitches) {
  plc_->CommittedStates.Set(6, true);
  // No switch in the level has id 99, so this position must not show up on any of them.
  plc_->CommittedStates.Set(99, true);
  world_.Update();
  for (std::size_t i = 0; i < world_.State.Switches.size(); ++i) {
    EXPECT_EQ(world_.State.IsSwitched[i], world_.State.Switches[i].Id == 6) << i;
  }
}

// --- Collisions ---

struct CollisionCase {
  const char* name;
  Position first;
  Position second;
  bool collide;
};

void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class CollisionTest : public testing::WorldTest,
                      public ::testing::WithParamInterface<CollisionCase> {};

// Moves no train, so the speeds of zero in the cases play no part; only the two distances count.
TEST_P(CollisionTest, CrashesBothTrainsOnlyWhenCloserThanTheCollisionDistance) {
  const CollisionCase& c = GetParam();
  TrainA().Position = c.first;
  TrainB().Position = c.second;
  world_.CheckCollisions();
  EXPECT_EQ(TrainA().IsCrashed, c.collide);
  EXPECT_EQ(TrainB().IsCrashed, c.collide);
  EXPECT_EQ(world_.State.IsCrash, c.collide);
}

// The limit of 40 is exclusive: 100 and 140 do not collide, but the next double below 140 does.
// Places 5 and 620 on track 1 are 628.32 - 615 = 13.32 apart across zero. On unknown segment 9
// there is no length to wrap by, so the same places are 615 apart, while 5 and 44 are 39 apart and
// collide.
INSTANTIATE_TEST_SUITE_P(
    Distances, CollisionTest,
    ::testing::Values(
        CollisionCase{"ExactlyCollisionDistanceApart", {1, 100.0, 0.0}, {1, 140.0, 0.0}, false},
        CollisionCase{"JustCloser", {1, 100.0, 0.0}, {1, std::nextafter(140.0, 0.0), 0.0}, true},
        CollisionCase{"CloseTheShortWayPastZero", {1, 5.0, 0.0}, {1, 620.0, 0.0}, true},
        CollisionCase{"SamePlaceOnDifferentSegments", {1, 5.0, 0.0}, {2, 5.0, 0.0}, false},
        CollisionCase{"UnknownSegmentHasNoShortWayRound", {9, 5.0, 0.0}, {9, 620.0, 0.0}, false},
        CollisionCase{"CloseOnUnknownSegment", {9, 5.0, 0.0}, {9, 44.0, 0.0}, true}),
    [](const ::testing::TestParamInfo<CollisionCase>& info) { return info.param.name; });

TEST_F(PhysicsStepTest, CrashedTrainTakesNoPartInALaterPair) {
  TrainA().Position = {1, 100.0, 0.0};
  TrainB().Position = {1, 110.0, 0.0};
  // Growing the vector may move its elements, so the checks below index the list again instead of
  // holding earlier references.
  TrainState& third = world_.State.Trains.emplace_back("C");
  // C is 20 from A and 10 from B, close enough to crash with either, but the pair of A and B is
  // handled first and takes both out.
  third.Position = {1, 120.0, 0.0};
  world_.CheckCollisions();
  EXPECT_TRUE(world_.State.Trains[0].IsCrashed);
  EXPECT_TRUE(world_.State.Trains[1].IsCrashed);
  EXPECT_FALSE(world_.State.Trains[2].IsCrashed);
}

TEST_F(PhysicsStepTest, CrashFreezesTheWorldEvenAfterANewCommit) {
  // The gap starts at exactly 40, which is not yet a collision. A then advances by 8 while B
  // stands still, leaving 32, so the crash shows that collisions are checked after the moves.
  TrainB().Position = {2, TrainA().Position.Distance + 40.0, 0.0};
  world_.Update();
  ASSERT_TRUE(world_.State.IsCrash);
  // A copy is needed, since a reference would change along with the world and match itself.
  const std::vector<TrainState> frozen = world_.State.Trains;

  plc_->CommittedStates.Set(6, true);
  world_.Update();
  world_.Update();

  for (std::size_t i = 0; i < frozen.size(); ++i) {
    EXPECT_EQ(world_.State.Trains[i].Position, frozen[i].Position);
    EXPECT_EQ(world_.State.Trains[i].Plane().X, frozen[i].Plane().X);
    EXPECT_EQ(world_.State.Trains[i].Plane().Y, frozen[i].Plane().Y);
    EXPECT_TRUE(world_.State.Trains[i].IsCrashed);
  }
  // After a crash even the copying of switch positions stops, so the new commit never shows in the
  // world.
  EXPECT_FALSE(world_.State.IsSwitched[kSwitch6]);
  EXPECT_TRUE(world_.State.IsCrash);
}

}  // namespace
}  // namespace keldane
