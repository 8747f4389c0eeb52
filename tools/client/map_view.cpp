// Taking snapshots into the live map's view.
#include "map_view.h"

namespace keldane::client {

void RecordSnapshot(MapView& view, ClientGameStateUpdate snapshot, std::string time) {
  for (const ClientTrainState& train : snapshot.Trains) {
    std::deque<PlanePoint>& trail = view.Trails[train.Id];
    trail.push_back({train.X, train.Y});
    if (trail.size() > kTrailLength) trail.pop_front();
  }
  view.Snapshot = std::move(snapshot);
  view.SnapshotTime = std::move(time);
  ++view.SnapshotCount;
}

}  // namespace keldane::client
