// Taking snapshots into the live map's view.
#include "map_view.h"

namespace keldane::client {

// A train missing from the snapshot keeps its old trail. The snapshot is moved into the view only
// after the loop has read its trains.
void RecordSnapshot(MapView& view, ClientGameStateUpdate snapshot, std::string time) {
  for (const ClientTrainState& train : snapshot.Trains) {
    std::deque<PlanePoint>& trail = view.Trails[train.Id];
    trail.push_back({train.X, train.Y});
    // Each snapshot adds one point, so dropping one is enough to keep the limit.
    if (trail.size() > kTrailLength) trail.pop_front();
  }
  view.Snapshot = std::move(snapshot);
  view.SnapshotTime = std::move(time);
  ++view.SnapshotCount;
}

void JudgeAskedSwitch(MapView& view, std::chrono::steady_clock::time_point now) {
  if (!view.Asked || !view.Snapshot) return;
  // Without a verdict the request stays, to be judged against the next snapshot.
  if (std::optional<std::string> verdict = SwitchVerdict(*view.Asked, *view.Snapshot, now)) {
    view.Notice = std::move(*verdict);
    view.Asked.reset();
  }
}

}  // namespace keldane::client
