#pragma once

#include <vector>

#include "simulation/shared_list.h"
#include "simulation/switch_state.h"
#include "simulation/train_state.h"

namespace keldane {

// Everything of a world that a tick reads or changes. The lists keep their
// membership and order for the life of the world; only the trains' fields and
// the switches' positions change.
struct GameState {
  std::vector<TrainState> Trains;    // in creation order
  SharedList<SwitchState> Switches;  // in creation order; shared with the level's other worlds
  // IsSwitched[i]: the committed position of Switches[i] as copied at the
  // start of the last tick (true = DIVERGING).
  std::vector<bool> IsSwitched;
  bool IsCrash = false;  // a collision has happened; never reset
};

}  // namespace keldane
