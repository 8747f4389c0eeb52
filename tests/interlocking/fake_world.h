#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "interlocking/interlocked_world.h"

namespace keldane::testing {

// An InterlockedWorld whose switches and occupied tracks the test sets. With
// FailQueries set every query throws, as a broken world would.
class FakeWorld final : public InterlockedWorld {
 public:
  // Crossovers like the level's: 1 and 2 lead from track 1 to track 2, -1 back,
  // 3 from track 1 to track 3, and 7 stays on track 4.
  static FakeWorld WithCrossovers() {
    FakeWorld world;
    world.Routes = {{1, {1, 2}}, {-1, {2, 1}}, {2, {1, 2}}, {3, {1, 3}}, {7, {4, 4}}};
    return world;
  }

  std::optional<SwitchRoute> GetSwitchRoute(std::int32_t switch_id) const override {
    ThrowIfFailing();
    auto it = Routes.find(switch_id);
    if (it == Routes.end()) return std::nullopt;
    return it->second;
  }

  bool IsTrackOccupied(std::int32_t track_id) const override {
    ThrowIfFailing();
    return OccupiedTracks.count(track_id) > 0;
  }

  std::map<std::int32_t, SwitchRoute> Routes;
  std::set<std::int32_t> OccupiedTracks;
  bool FailQueries = false;

 private:
  void ThrowIfFailing() const {
    if (FailQueries) throw std::runtime_error("world query failed");
  }
};

}  // namespace keldane::testing
