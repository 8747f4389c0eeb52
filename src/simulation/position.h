#pragma once

#include <cstdint>

namespace keldane {

// A place on the track network: a segment and a distance along it. In a train's
// position `Speed` is the signed speed in distance units per tick (positive means
// increasing Distance); in a switch's trigger or target it is a direction sign,
// +1.0 or -1.0. A plain value, copied on assignment.
struct Position {
  std::int32_t TrackId = 0;
  double Distance = 0.0;
  double Speed = 0.0;

  // Distance along the track to `other`, ignoring speed; symmetric. On different
  // segments: the largest finite double (not connected). With a positive
  // `loop_length`, the shorter way round the loop; otherwise the plain difference.
  double DistanceTo(const Position& other, double loop_length) const;

  // Field by field, exactly.
  bool operator==(const Position&) const = default;
};

}  // namespace keldane
