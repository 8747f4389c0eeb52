/*
 * Flattens a world's state into the record meant for the client, joining each switch's definition
 * to its position by list index.
 */
#include "session/snapshot.h"

namespace keldane {

void SnapshotOf(const GameState& state, ClientGameStateUpdate& update) {
  update.IsCriticalFailure = state.IsCrash;
  update.Trains.clear();
  for (const TrainState& train : state.Trains) {
    const PlanePoint point = train.Plane();
    update.Trains.push_back(ClientTrainState{train.Id, point.X, point.Y});
  }
  update.Switches.clear();
  // IsSwitched is read with Switches' index, so it must be at least as long.
  for (std::size_t i = 0; i < state.Switches.size(); ++i) {
    const SwitchState& item = state.Switches[i];
    update.Switches.push_back(ClientSwitchState{item.Id, state.IsSwitched[i], item.X, item.Y});
  }
}

ClientGameStateUpdate SnapshotOf(const GameState& state) {
  ClientGameStateUpdate update;
  SnapshotOf(state, update);
  return update;
}

}  // namespace keldane
