#include "simulation/track_segment.h"

#include <cmath>

namespace keldane {

PlanePoint TrackSegment::PointAt(double distance) const {
  // Evaluated left to right, exactly as written, so every build gets the same doubles.
  const double angle = distance / Length * 2 * kPi;
  return {std::cos(angle) * Radius + CenterX, std::sin(angle) * Radius + CenterY};
}

}  // namespace keldane
