/*
 * Checks two pieces of track geometry: the distance between two positions, and the mapping from a
 * distance along a segment to a point on the plane. Distances are measured in both directions with
 * exact expected values, and on a loop the shorter way round counts. The mapping is tried on a
 * segment with the inner circle's values.
 */
#include "simulation/position.h"

#include <gtest/gtest.h>

#include <ostream>

#include "simulation/track_segment.h"

namespace keldane {
namespace {

constexpr double kLoop1 = 628.3185307179587;  // length of segment 1
// The largest finite double is the distance expected between different segments, so no limit on
// closeness can be met across tracks.
constexpr double kMaxDouble = 1.7976931348623157e308;

struct DistanceCase {
  const char* name;
  Position a;
  Position b;
  // Zero or a negative value means there is no loop to go round, and the plain difference is used.
  double loop_length;
  double expected;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class DistanceToTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceToTest, MeasuresAlongTheTrackInEitherDirection) {
  const DistanceCase& c = GetParam();
  EXPECT_EQ(c.a.DistanceTo(c.b, c.loop_length), c.expected);
  // Swapping the two ends must give the very same double.
  EXPECT_EQ(c.b.DistanceTo(c.a, c.loop_length), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistanceToTest,
    ::testing::Values(
        DistanceCase{
            "DifferentSegmentsAreNotConnected", {1, 10.0, 0.0}, {2, 10.0, 0.0}, kLoop1, kMaxDouble},
        DistanceCase{"NoLoopGivesPlainDifference", {1, 10.0, 0.0}, {1, 620.0, 0.0}, 0.0, 610.0},
        DistanceCase{
            "NegativeLoopGivesPlainDifference", {1, 10.0, 0.0}, {1, 620.0, 0.0}, -1.0, 610.0},
        DistanceCase{"LoopTakesTheShortWayPastZero",
                     {1, 10.0, 0.0},
                     {1, 620.0, 0.0},
                     kLoop1,
                     18.31853071795865},
        DistanceCase{
            "AcrossZeroOnSegment1", {1, 5.0, 0.0}, {1, 620.0, 0.0}, kLoop1, 13.318530717958652},
        DistanceCase{"OppositePointsAreHalfTheLoopApart",
                     {1, 0.0, 0.0},
                     {1, kLoop1 / 2, 0.0},
                     kLoop1,
                     kLoop1 / 2},
        DistanceCase{"SpeedIsNotCompared", {1, 10.0, 8.0}, {1, 20.0, -15.0}, kLoop1, 10.0},
        DistanceCase{"PastSwitch6TriggerAfterAdvance",
                     {2, 420.0, 8.0},
                     {2, 200.0 * 2.0943951023931953, 1.0},
                     1256.6370614359173,
                     1.1209795213609368}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

// The level's inner circle.
const TrackSegment kInnerCircle{.Id = 1,
                                .Length = kLoop1,
                                .NextTrackId = 1,
                                .Radius = 100.0,
                                .CenterX = 400.0,
                                .CenterY = 300.0,
                                .IsLoop = true};

TEST(TrackSegmentTest, DistanceZeroIsTheRightmostPointAndDistanceTurnsTowardsIncreasingY) {
  const TrackSegment& segment = kInnerCircle;
  const PlanePoint start = segment.PointAt(0.0);
  EXPECT_EQ(start.X, 500.0);
  EXPECT_EQ(start.Y, 300.0);
  const PlanePoint quarter = segment.PointAt(kLoop1 / 4);
  // The cosine of a quarter turn is not exactly zero in floating point, so this point needs a
  // tolerance, whereas the start point is exact.
  EXPECT_NEAR(quarter.X, 400.0, 1e-9);
  EXPECT_NEAR(quarter.Y, 400.0, 1e-9);
}

TEST(TrackSegmentTest, SegmentThatIsNotALoopIsDrawnAsItsCircle) {
  const TrackSegment& loop = kInnerCircle;
  // A copy with only the flag changed, so any difference in the points could come from nothing
  // else.
  TrackSegment open = loop;
  open.IsLoop = false;
  EXPECT_EQ(open.PointAt(100.0).X, loop.PointAt(100.0).X);
  EXPECT_EQ(open.PointAt(100.0).Y, loop.PointAt(100.0).Y);
}

}  // namespace
}  // namespace keldane
