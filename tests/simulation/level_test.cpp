/*
 * Pins down the level that a new world is built with: three loops, twelve switches and two trains.
 * Each test gets its own world and controller from the fixture, and building the world also
 * registers its switches with that controller. Distances are compared exactly, while plane points
 * given to four decimals get a tolerance. Later tests add switches to the built world to check
 * repeated ids and late additions, and the last one maps plane points back to circles.
 */
#include "simulation/level.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "simulation/railway_physics.h"
#include "world_fixture.h"

namespace keldane {
namespace {

constexpr double kPi = 3.141592653589793;
// Angles in radians at which switches and trains are placed. A distance along a track is its
// radius times the angle, so pi/3 is about 104.72 on track 1 and about 314.16 on track 3.
constexpr double kPiOver3 = 1.0471975511965976;
constexpr double kTwoPiOver3 = 2.0943951023931953;
constexpr double kFourPiOver3 = 4.1887902047863905;
constexpr double kFivePiOver3 = 5.235987755982989;
// This is half a unit in the fourth decimal, the most that rounding can move a literal.
constexpr double kPlaneTolerance = 5e-5;  // plane points are given to four decimals

using LevelTest = testing::WorldTest;

TEST_F(LevelTest, HasThreeConcentricLoopsThatContinueIntoThemselves) {
  struct Expected {
    std::int32_t id;
    double radius;
    double length;
  };
  // The lengths are 2 * pi * radius and are compared without tolerance, so even a change in the
  // last bit fails.
  const std::vector<Expected> expected = {{1, 100.0, 628.3185307179587},
                                          {2, 200.0, 1256.6370614359173},
                                          {3, 300.0, 1884.9555921538758}};
  ASSERT_EQ(world_.Tracks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TrackSegment& track = world_.Tracks[i];
    EXPECT_EQ(track.Id, expected[i].id);
    EXPECT_EQ(track.Radius, expected[i].radius);
    EXPECT_EQ(track.Length, expected[i].length);
    // A loop closes by naming itself as its successor.
    EXPECT_EQ(track.NextTrackId, expected[i].id);
    EXPECT_EQ(track.CenterX, 400.0);
    EXPECT_EQ(track.CenterY, 300.0);
    EXPECT_TRUE(track.IsLoop);
  }
}

struct SwitchCase {
  std::size_t index;  // creation order
  std::int32_t id;
  bool is_vulnerable;
  Position trigger;
  Position target;
  double x;
  double y;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << "switch " << c.id; }

class LevelSwitchTest : public testing::WorldTest,
                        public ::testing::WithParamInterface<SwitchCase> {};

// Runs once for each row below, on a new world each time, and checks one switch from four sides:
// the world's list, the lookup by id, the route, and the controller's two tables.
TEST_P(LevelSwitchTest, IsBuiltStraightAndRegisteredWithTheController) {
  const SwitchCase& c = GetParam();
  ASSERT_LT(c.index, world_.State.Switches.size());
  const SwitchState& built = world_.State.Switches[c.index];
  EXPECT_EQ(built.Id, c.id);
  EXPECT_EQ(built.IsVulnerable, c.is_vulnerable);
  EXPECT_EQ(built.Trigger, c.trigger);
  EXPECT_EQ(built.Target, c.target);
  EXPECT_NEAR(built.X, c.x, kPlaneTolerance);
  EXPECT_NEAR(built.Y, c.y, kPlaneTolerance);
  EXPECT_FALSE(world_.State.IsSwitched[c.index]);

  // The lookup must return the address of the list's own element, not a copy of it.
  EXPECT_EQ(world_.GetSwitchDefinition(c.id), &built);
  const std::optional<SwitchRoute> route = world_.GetSwitchRoute(c.id);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->TriggerTrackId, c.trigger.TrackId);
  EXPECT_EQ(route->TargetTrackId, c.target.TrackId);

  EXPECT_EQ(plc_->CommittedStates.Find(c.id), false);
  EXPECT_EQ(plc_->VulnerableSwitches.Find(c.id), c.is_vulnerable);
}

// Switches n and -n are the two ways over one crossing: the trigger of one is the target of the
// other with its direction reversed. The plane point is that of the trigger. For switch 3 it is
// 400 + 100 * cos(pi/3) = 450 and 300 + 100 * sin(pi/3) = 386.6025; its target's point, 550 and
// 559.8076, belongs to switch -3. The rows follow creation order, and only -1 is vulnerable.
INSTANTIATE_TEST_SUITE_P(
    Level, LevelSwitchTest,
    ::testing::Values(
        SwitchCase{0, 1, false, {1, 0.0, -1.0}, {2, 0.0, 1.0}, 500.0, 300.0},
        SwitchCase{1, -1, true, {2, 0.0, -1.0}, {1, 0.0, 1.0}, 600.0, 300.0},
        SwitchCase{2, 2, false, {1, 100.0 * kPi, 1.0}, {2, 200.0 * kPi, -1.0}, 300.0, 300.0},
        SwitchCase{3, -2, false, {2, 200.0 * kPi, 1.0}, {1, 100.0 * kPi, -1.0}, 200.0, 300.0},
        SwitchCase{
            4, 3, false, {1, 100.0 * kPiOver3, -1.0}, {3, 300.0 * kPiOver3, 1.0}, 450.0, 386.6025},
        SwitchCase{
            5, -3, false, {3, 300.0 * kPiOver3, -1.0}, {1, 100.0 * kPiOver3, 1.0}, 550.0, 559.8076},
        SwitchCase{6,
                   4,
                   false,
                   {1, 100.0 * kFourPiOver3, 1.0},
                   {3, 300.0 * kFourPiOver3, -1.0},
                   350.0,
                   213.3975},
        SwitchCase{7,
                   -4,
                   false,
                   {3, 300.0 * kFourPiOver3, 1.0},
                   {1, 100.0 * kFourPiOver3, -1.0},
                   250.0,
                   40.1924},
        SwitchCase{8,
                   5,
                   false,
                   {2, 200.0 * kFivePiOver3, -1.0},
                   {3, 300.0 * kFivePiOver3, 1.0},
                   500.0,
                   126.7949},
        SwitchCase{9,
                   -5,
                   false,
                   {3, 300.0 * kFivePiOver3, -1.0},
                   {2, 200.0 * kFivePiOver3, 1.0},
                   550.0,
                   40.1924},
        SwitchCase{10,
                   6,
                   false,
                   {2, 200.0 * kTwoPiOver3, 1.0},
                   {3, 300.0 * kTwoPiOver3, -1.0},
                   300.0,
                   473.2051},
        SwitchCase{11,
                   -6,
                   false,
                   {3, 300.0 * kTwoPiOver3, 1.0},
                   {2, 200.0 * kTwoPiOver3, -1.0},
                   250.0,
                   559.8076}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
      // A test name cannot contain a minus sign, so -3 becomes "Minus3" and stays distinct from
      // "3".
      const std::int32_t id = info.param.id;
      return (id < 0 ? "Minus" : "") + std::to_string(id < 0 ? -id : id);
    });

TEST_F(LevelTest, HasExactlyTwelveSwitches) { EXPECT_EQ(world_.State.Switches.size(), 12u); }

TEST_F(LevelTest, ControllerHoldsExactlyTheTwelveSwitchIdsAllStraight) {
  std::vector<std::pair<std::int32_t, bool>> expected;
  // Ascending order matters: Entries is compared as a whole vector, whereas the level creates its
  // switches in the order 1, -1, 2, -2 and so on.
  for (std::int32_t id : {-6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6})
    expected.emplace_back(id, false);
  EXPECT_EQ(plc_->CommittedStates.Entries(), expected);
  EXPECT_EQ(plc_->VulnerableSwitches.Entries().size(), 12u);
}

TEST_F(LevelTest, IdsOutsideTheLevelHaveNoDefinition) {
  // Zero lies between the two halves of the id range, and 7 and -7 lie just past its ends.
  for (std::int32_t id : {0, 7, -7}) {
    EXPECT_EQ(world_.GetSwitchDefinition(id), nullptr) << id;
    EXPECT_EQ(world_.GetSwitchRoute(id), std::nullopt) << id;
  }
}

// 300 * (pi/3) and 100 * pi are equal on paper but differ in the last digits as doubles.
// Simplifying either product would shift a switch by a rounding step and break the exact
// comparisons elsewhere.
TEST_F(LevelTest, MultipliersAreAppliedExactlyAsWritten) {
  const double switch3_target = world_.GetSwitchDefinition(3)->Target.Distance;
  const double switch2_trigger = world_.GetSwitchDefinition(2)->Trigger.Distance;
  EXPECT_EQ(switch3_target, 314.15926535897927);
  EXPECT_EQ(switch2_trigger, 314.1592653589793);
  EXPECT_NE(switch3_target, switch2_trigger);
}

TEST_F(LevelTest, TrainsStartRunningBeforeTheirFirstPlanePoint) {
  ASSERT_EQ(world_.State.Trains.size(), 2u);
  EXPECT_EQ(TrainA().Id, 1);
  EXPECT_EQ(TrainA().Name, "A");
  // Train A starts at about 209.44 on track 2 and train B at about 942.48 on track 3. The sign of
  // the speed gives the direction, so B runs towards smaller distances.
  EXPECT_EQ(TrainA().Position, (Position{2, 200.0 * kPiOver3, 8.0}));
  EXPECT_EQ(TrainB().Id, 2);
  EXPECT_EQ(TrainB().Name, "B");
  EXPECT_EQ(TrainB().Position, (Position{3, 300.0 * kPi, -15.0}));
  for (const TrainState& train : world_.State.Trains) {
    // Until its first move a train reports (0, 0), which lies on none of the circles.
    EXPECT_EQ(train.Plane().X, 0.0);
    EXPECT_EQ(train.Plane().Y, 0.0);
    EXPECT_EQ(train.VelocityX, 0.0);
    EXPECT_EQ(train.VelocityY, 0.0);
    EXPECT_FALSE(train.IsCrashed);
  }
  EXPECT_FALSE(world_.State.IsCrash);
  EXPECT_FALSE(world_.FlagSent);
}

TEST_F(LevelTest, TracksOfTheTrainsAreOccupied) {
  EXPECT_FALSE(world_.IsTrackOccupied(1));
  EXPECT_TRUE(world_.IsTrackOccupied(2));
  EXPECT_TRUE(world_.IsTrackOccupied(3));
  // Track 4 does not exist, and an unknown id counts as free.
  EXPECT_FALSE(world_.IsTrackOccupied(4));
}

TEST_F(LevelTest, AddingAnExistingSwitchIdKeepsItsPositionAndDefinitionButTakesTheNewFlag) {
  plc_->CommittedStates.Set(1, true);
  world_.AddSwitch(1, true, {3, 0.0, 1.0}, {1, 0.0, 1.0});
  EXPECT_TRUE(plc_->CommittedStates.Get(1));
  EXPECT_TRUE(plc_->VulnerableSwitches.Get(1));
  // The repeated id is still appended as a thirteenth entry, but the lookup below keeps returning
  // the first one.
  ASSERT_EQ(world_.State.Switches.size(), 13u);
  EXPECT_EQ(world_.GetSwitchDefinition(1), &world_.State.Switches[0]);
}

// A switch added after a tick takes the position its id already has at the
// controller by the next tick, even though no position changed in between.
TEST_F(LevelTest, ASwitchAddedAfterATickShowsItsCommittedPositionAtTheNext) {
  // The position is committed before any switch 42 exists in the world, and adding the switch
  // later must not reset it.
  plc_->CommittedStates.Set(42, true);
  world_.Update();
  world_.AddSwitch(42, false, {1, 0.0, 1.0}, {2, 0.0, 1.0});
  world_.Update();
  ASSERT_EQ(world_.State.IsSwitched.size(), 13u);
  EXPECT_TRUE(world_.State.IsSwitched.back());
}

// The circles are centred on (400, 300). The first two points are 100 and 200 away; the third is
// 300 away only to within its four decimals, so the match has to allow for rounding. (0, 0) is 500
// away, and (550, 300) is 150 away, midway between two circles.
TEST(LevelCircleTest, NamesTheCircleAPlanePointLiesOn) {
  EXPECT_EQ(level::CircleOf(500.0, 300.0), 1);
  EXPECT_EQ(level::CircleOf(400.0, 500.0), 2);
  EXPECT_EQ(level::CircleOf(100.3749, 314.9938), 3);
  EXPECT_EQ(level::CircleOf(0.0, 0.0), std::nullopt);  // a train before the first tick
  EXPECT_EQ(level::CircleOf(550.0, 300.0), std::nullopt);
}

}  // namespace
}  // namespace keldane
