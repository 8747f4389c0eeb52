#pragma once

#include <cstdint>
#include <optional>

namespace keldane {

// The two tracks a switch joins: where it acts on trains and where it sends them.
struct SwitchRoute {
  std::int32_t TriggerTrackId;
  std::int32_t TargetTrackId;
};

// What the interlocking rules read of a world. The controller calls these on the
// session's executor, the thread the world itself belongs to.
class InterlockedWorld {
 public:
  virtual ~InterlockedWorld() = default;

  // The route of the switch with this id, or nullopt when the world has no such switch.
  virtual std::optional<SwitchRoute> GetSwitchRoute(std::int32_t switch_id) const = 0;

  // Whether at least one train is on the track with this id.
  virtual bool IsTrackOccupied(std::int32_t track_id) const = 0;
};

}  // namespace keldane
