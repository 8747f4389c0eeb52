/*
 * Measures the gap between two places: on a loop of 600, distances 10 and 590 are 20 apart, not
 * 580.
 */
#include "simulation/position.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldane {

double Position::DistanceTo(const Position& other, double loop_length) const {
  if (TrackId != other.TrackId) return std::numeric_limits<double>::max();
  const double d = std::abs(Distance - other.Distance);
  if (loop_length > 0) return std::min(d, loop_length - d);
  return d;
}

}  // namespace keldane
