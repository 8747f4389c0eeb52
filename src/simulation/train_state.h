#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "simulation/cache_line.h"
#include "simulation/position.h"
#include "simulation/track_segment.h"

namespace keldane {

// One train of a world. `Position` drives the simulation; the plane point (X,
// Y) is for display: where the last move left the train, (0, 0) before the
// first.
//
// A move notes the segment and distance the plane point is taken from, and
// the point is worked out from them when it is read: a tick costs no sine or
// cosine, and a snapshot reads the same doubles a tick would have written.
//
// The members a tick reads and writes come first, together, and those it
// never touches last; each train begins a cache line, so that a tick reads
// one line of each.
struct alignas(kCacheLineBytes) TrainState {
  explicit TrainState(std::string name) : Name(std::move(name)) {}

  std::int32_t Id = 0;
  bool IsCrashed = false;  // set once by a collision; a crashed train no longer moves
  keldane::Position Position;

  // Places the plane point at the current Position on `track`, the segment
  // the train is on; the world's segments outlive its trains.
  void PlaceOn(const TrackSegment& track) {
    placed_on_ = &track;
    placed_at_ = Position.Distance;
  }
  // The plane point: X and Y.
  PlanePoint Plane() const { return placed_on_ ? placed_on_->PointAt(placed_at_) : PlanePoint{}; }

 private:
  const TrackSegment* placed_on_ = nullptr;  // null until the first move
  double placed_at_ = 0.0;

 public:
  double VelocityX = 0.0;  // nothing sets it
  double VelocityY = 0.0;  // nothing sets it
  std::string Name;
};

}  // namespace keldane
