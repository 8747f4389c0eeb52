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
  bool IsCrash = false;              // a collision has happened; never reset
  // IsSwitched[i]: the committed position of Switches[i] as copied at the
  // start of the last tick (true = DIVERGING). Last, as a tick reads it only
  // after a commit.
  std::vector<bool> IsSwitched;
};

}  // namespace keldane
