#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "simulation/position.h"

namespace keldane {

// One train of a world. `Position` drives the simulation; `X` and `Y` are its
// plane point for display, recomputed after every move (0 before the first).
struct TrainState {
  explicit TrainState(std::string name) : Name(std::move(name)) {}

  std::int32_t Id = 0;
  double X = 0.0;
  double Y = 0.0;
  double VelocityX = 0.0;  // nothing sets it
  double VelocityY = 0.0;  // nothing sets it
  bool IsCrashed = false;  // set once by a collision; a crashed train no longer moves
  std::string Name;
  keldane::Position Position;
};

}  // namespace keldane
