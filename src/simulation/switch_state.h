#pragma once

#include <cstdint>

#include "simulation/position.h"

namespace keldane {

// One switch of a world. While switched (DIVERGING) it takes a train that passes
// `Trigger` in the direction of the trigger's sign off its segment and puts it
// down at `Target`, running in the direction of the target's sign.
struct SwitchState {
  std::int32_t Id = 0;
  bool IsSwitched = false;  // the committed position as copied at the start of the last tick
  double X = 0.0;           // plane point of the trigger, fixed at creation
  double Y = 0.0;
  Position Trigger;
  Position Target;
  bool IsVulnerable = false;  // handed to the controller at creation; the world ignores it
};

}  // namespace keldane
