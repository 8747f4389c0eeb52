/*
 * Copies the parts of a GameState that clients receive into a separate record, keeping the order
 * of trains and switches and renaming the crash flag.
 */
#include "server/snapshot.h"

namespace keldane {

ClientGameStateUpdate SnapshotOf(const GameState& state) {
  ClientGameStateUpdate update;
  update.IsCriticalFailure = state.IsCrash;
  for (const TrainState& train : state.Trains) {
    update.Trains.push_back(ClientTrainState{train.Id, train.X, train.Y});
  }
  for (const SwitchState& item : state.Switches) {
    update.Switches.push_back(ClientSwitchState{item.Id, item.IsSwitched, item.X, item.Y});
  }
  return update;
}

}  // namespace keldane
