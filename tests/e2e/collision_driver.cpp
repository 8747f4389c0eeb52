#include "e2e/collision_driver.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "simulation/level.h"

namespace keldane::testing {

using namespace harness;

namespace {

constexpr std::int32_t kTrainA = 1;
constexpr std::int32_t kTrainB = 2;

const ClientTrainState& Train(const ClientGameStateUpdate& snapshot, std::int32_t id) {
  for (const ClientTrainState& train : snapshot.Trains) {
    if (train.Id == id) return train;
  }
  throw std::runtime_error("snapshot without train " + std::to_string(id));
}

bool SwitchIs(const ClientGameStateUpdate& snapshot, std::int32_t id, bool position) {
  for (const ClientSwitchState& item : snapshot.Switches) {
    if (item.Id == id) return item.IsSwitched == position;
  }
  return false;
}

// Polls snapshots until `done` holds, or fails after the patience.
void PollUntil(TestClient& client, const char* what,
               const std::function<bool(const ClientGameStateUpdate&)>& done) {
  if (!client.PollSnapshots(done)) {
    throw std::runtime_error(std::string("gave up waiting until ") + what);
  }
}

// Sets `switch_id` DIVERGING, waits for `train` to reach `circle`, then sets
// the switch back to STRAIGHT and waits until that has committed.
void Divert(TestClient& client, std::int32_t switch_id, std::int32_t train, int circle) {
  client.SetSwitch(switch_id, true);
  PollUntil(client, "the train changed circles", [&](const ClientGameStateUpdate& snapshot) {
    const ClientTrainState& moved = Train(snapshot, train);
    return level::CircleOf(moved.X, moved.Y) == circle;
  });
  client.SetSwitch(switch_id, false);
  PollUntil(client, "the switch is straight again", [&](const ClientGameStateUpdate& snapshot) {
    return SwitchIs(snapshot, switch_id, false);
  });
}

}  // namespace

void DriveTrainsIntoCollision(TestClient& client) {
  Divert(client, -3, kTrainB, 1);  // B: circle 3 -> circle 1
  Divert(client, 6, kTrainA, 3);   // A: circle 2 -> circle 3
  Divert(client, 2, kTrainB, 2);   // B: circle 1 -> circle 2

  // The race: both requests leave in one write.
  client.Send(SetSwitchFrame(-3, true) + SetSwitchFrame(-1, true));

  PollUntil(client, "the trains collided",
            [](const ClientGameStateUpdate& snapshot) { return snapshot.IsCriticalFailure; });
}

}  // namespace keldane::testing
