#pragma once

#include "protocol/records.h"
#include "simulation/game_state.h"

namespace keldane {

// The client's view of a world: train ids and plane points, switch ids,
// positions and plane points, and the crash flag, in the world's order.
// Nothing else of the world (track positions, speeds, trigger and target
// points, the controller's data) goes to the client.
ClientGameStateUpdate SnapshotOf(const GameState& state);

// The same view written over `update`, whose lists keep their memory.
void SnapshotOf(const GameState& state, ClientGameStateUpdate& update);

}  // namespace keldane
