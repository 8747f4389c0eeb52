#pragma once

#include <vector>

#include "simulation/switch_state.h"
#include "simulation/train_state.h"

namespace keldane {

// Everything that changes in a world. The lists keep their membership and order
// for the life of the world; only fields of their elements change.
struct GameState {
  std::vector<TrainState> Trains;     // in creation order
  std::vector<SwitchState> Switches;  // in creation order
  bool IsCrash = false;               // a collision has happened; never reset
};

}  // namespace keldane
