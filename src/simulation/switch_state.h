#pragma once

#include <cstdint>

#include "simulation/position.h"

namespace keldane {

// One switch as the level defines it. While switched (DIVERGING) it takes a
// train that passes `Trigger` in the direction of the trigger's sign off its
// segment and puts it down at `Target`, running in the direction of the
// target's sign. Nothing of it changes, so the worlds of one level share it;
// a world keeps the switch's position, IsSwitched, in its GameState.
struct SwitchState {
  std::int32_t Id = 0;
  double X = 0.0;  // plane point of the trigger
  double Y = 0.0;
  Position Trigger;
  Position Target;
  bool IsVulnerable = false;  // handed to the controller at creation; the world ignores it
};

}  // namespace keldane
