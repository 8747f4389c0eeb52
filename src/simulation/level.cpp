#include "simulation/level.h"

#include <cmath>
#include <cstddef>

namespace keldane::level {
namespace {

// Trains sit exactly on their circle; this only absorbs the rounding of the
// plane point.
constexpr double kCircleTolerance = 0.5;

}  // namespace

std::optional<int> CircleOf(double x, double y) {
  const double radius = std::hypot(x - kCenterX, y - kCenterY);
  for (std::size_t i = 0; i < kTrackRadii.size(); ++i) {
    if (std::abs(radius - kTrackRadii[i]) < kCircleTolerance) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

}  // namespace keldane::level
