#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "simulation/position.h"

namespace keldane {

// One train of a world. `Position` drives the simulation; `X` and `Y` are its
// plane point for display, recomputed after every move (0 before the first).
//
// The members a tick reads and writes come first, together, and those it
// never touches last, so that a tick reads fewer cache lines of a world's
// trains.
struct TrainState {
  explicit TrainState(std::string name) : Name(std::move(name)) {}

  std::int32_t Id = 0;
  bool IsCrashed = false;  // set once by a collision; a crashed train no longer moves
  double X = 0.0;
  double Y = 0.0;
  keldane::Position Position;
  double VelocityX = 0.0;  // nothing sets it
  double VelocityY = 0.0;  // nothing sets it
  std::string Name;
};

}  // namespace keldane
