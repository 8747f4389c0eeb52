#include "session/snapshot.h"

namespace keldane {

ClientGameStateUpdate SnapshotOf(const GameState& state) {
  ClientGameStateUpdate update;
  update.IsCriticalFailure = state.IsCrash;
  for (const TrainState& train : state.Trains) {
    update.Trains.push_back(ClientTrainState{train.Id, train.X, train.Y});
  }
  for (std::size_t i = 0; i < state.Switches.size(); ++i) {
    const SwitchState& item = state.Switches[i];
    update.Switches.push_back(ClientSwitchState{item.Id, state.IsSwitched[i], item.X, item.Y});
  }
  return update;
}

}  // namespace keldane
