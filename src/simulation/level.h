#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "simulation/position.h"
#include "simulation/track_segment.h"

// The one level every world starts from: three concentric circles, twelve
// switches forming six crossovers between them, and two trains already running.
// Every product below is evaluated in double precision with these multipliers
// exactly as written, so 300.0 * kPiOver3 is 314.15926535897927 while
// 100.0 * kPi is 314.1592653589793.
namespace keldane::level {

inline constexpr double kPiOver3 = 1.0471975511965976;
inline constexpr double kTwoPiOver3 = 2.0943951023931953;
inline constexpr double kFourPiOver3 = 4.1887902047863905;
inline constexpr double kFivePiOver3 = 5.235987755982989;
inline constexpr double kTwoPi = 6.283185307179586;

// The circles share one centre; segment k (counting from 1) has the k-th radius.
inline constexpr double kCenterX = 400.0;
inline constexpr double kCenterY = 300.0;
inline constexpr std::array<double, 3> kTrackRadii = {100.0, 200.0, 300.0};

// The circle (1 inner, 2 middle, 3 outer) whose line passes through the
// plane point, or nullopt when the point lies on none of them (a train reads
// (0, 0) before the world's first tick). For the programs that see a world
// only through its snapshots: the operator's client and the tests.
std::optional<int> CircleOf(double x, double y);

// Switch k and switch -k join the same two points, k one way and -k back.
struct SwitchDefinition {
  std::int32_t Id;
  bool IsVulnerable;
  Position Trigger;
  Position Target;
};

inline constexpr std::array<SwitchDefinition, 12> kSwitches = {{
    {1, false, {1, 0.0, -1.0}, {2, 0.0, +1.0}},
    {-1, true, {2, 0.0, -1.0}, {1, 0.0, +1.0}},
    {2, false, {1, 100.0 * kPi, +1.0}, {2, 200.0 * kPi, -1.0}},
    {-2, false, {2, 200.0 * kPi, +1.0}, {1, 100.0 * kPi, -1.0}},
    {3, false, {1, 100.0 * kPiOver3, -1.0}, {3, 300.0 * kPiOver3, +1.0}},
    {-3, false, {3, 300.0 * kPiOver3, -1.0}, {1, 100.0 * kPiOver3, +1.0}},
    {4, false, {1, 100.0 * kFourPiOver3, +1.0}, {3, 300.0 * kFourPiOver3, -1.0}},
    {-4, false, {3, 300.0 * kFourPiOver3, +1.0}, {1, 100.0 * kFourPiOver3, -1.0}},
    {5, false, {2, 200.0 * kFivePiOver3, -1.0}, {3, 300.0 * kFivePiOver3, +1.0}},
    {-5, false, {3, 300.0 * kFivePiOver3, -1.0}, {2, 200.0 * kFivePiOver3, +1.0}},
    {6, false, {2, 200.0 * kTwoPiOver3, +1.0}, {3, 300.0 * kTwoPiOver3, -1.0}},
    {-6, false, {3, 300.0 * kTwoPiOver3, +1.0}, {2, 200.0 * kTwoPiOver3, -1.0}},
}};

struct TrainDefinition {
  std::int32_t Id;
  const char* Name;
  Position Start;
};

inline constexpr std::array<TrainDefinition, 2> kTrains = {{
    {1, "A", {2, 200.0 * kPiOver3, 8.0}},
    {2, "B", {3, 300.0 * kPi, -15.0}},
}};

}  // namespace keldane::level
