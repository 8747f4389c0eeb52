#pragma once

#include <cmath>
#include <string>

#include "map_view.h"
#include "protocol/records.h"

namespace keldane::client {

// Snapshots of the level for the map's tests: its twelve switches at their
// plane points as the server reports them, and trains placed by circle and
// angle.
inline ClientGameStateUpdate LevelSnapshot() {
  ClientGameStateUpdate snapshot;
  snapshot.Switches = {
      {1, false, 500, 300},         {-1, false, 600, 300},        {2, false, 300, 300},
      {-2, false, 200, 300},        {3, false, 450, 386.6025404}, {-3, false, 550, 559.8076211},
      {4, false, 350, 213.3974596}, {-4, false, 250, 40.1923789}, {5, false, 500, 126.7949192},
      {-5, false, 550, 40.1923789}, {6, false, 300, 473.2050808}, {-6, false, 250, 559.8076211}};
  return snapshot;
}

// Train `id` on the circle of radius `radius` at `degrees` (0 east, 90 north).
inline ClientTrainState TrainAt(std::int32_t id, double radius, double degrees) {
  const double angle = degrees * 3.141592653589793 / 180;
  return {id, 400 + radius * std::cos(angle), 300 + radius * std::sin(angle)};
}

inline void SetSwitch(ClientGameStateUpdate& snapshot, std::int32_t id, bool diverging) {
  for (ClientSwitchState& item : snapshot.Switches) {
    if (item.Id == id) item.IsSwitched = diverging;
  }
}

// A view of session "0f8fad5b-..." after five snapshots at 12:00:00.0: train A
// running north-west on the middle circle from 40 to 60 degrees, train B at
// the outer circle's west point, switches 3 and -6 diverging.
inline MapView RunningView() {
  MapView view;
  view.SessionId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  ClientGameStateUpdate snapshot = LevelSnapshot();
  SetSwitch(snapshot, 3, true);
  SetSwitch(snapshot, -6, true);
  for (double degrees : {40.0, 45.0, 50.0, 55.0, 60.0}) {
    snapshot.Trains = {TrainAt(1, 200, degrees), TrainAt(2, 300, 180)};
    RecordSnapshot(view, snapshot, "12:00:00.0");
  }
  return view;
}

}  // namespace keldane::client
