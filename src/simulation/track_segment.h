#pragma once

#include <cstdint>

namespace keldane {

// π as the simulation uses it in every angle.
inline constexpr double kPi = 3.141592653589793;

// A point of the display plane.
struct PlanePoint {
  double X = 0.0;
  double Y = 0.0;
};

// One segment of the track network: a circle of `Radius` round (CenterX,
// CenterY). A train that runs past either end continues on `NextTrackId`.
struct TrackSegment {
  std::int32_t Id = 0;
  double Length = 0.0;  // Radius × 2π
  std::int32_t NextTrackId = 0;
  double Radius = 0.0;
  double CenterX = 0.0;
  double CenterY = 0.0;
  bool IsLoop = true;

  // The plane point at `distance` along the segment: distance 0 is (CenterX +
  // Radius, CenterY), and increasing distance turns towards increasing y. A
  // segment that is not a loop is drawn the same way, as if it were the full
  // circle; the level has none.
  PlanePoint PointAt(double distance) const;
};

}  // namespace keldane
