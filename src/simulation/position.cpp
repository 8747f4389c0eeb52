#include "simulation/position.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldane {

double Position::DistanceTo(const Position& other, double loopLength) const {
  if (TrackId != other.TrackId) return std::numeric_limits<double>::max();
  const double d = std::abs(Distance - other.Distance);
  if (loopLength > 0) return std::min(d, loopLength - d);
  return d;
}

}  // namespace keldane
