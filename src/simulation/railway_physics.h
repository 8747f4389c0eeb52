#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "interlocking/interlocked_world.h"
#include "interlocking/safety_plc.h"
#include "simulation/cache_line.h"
#include "simulation/game_state.h"
#include "simulation/position.h"
#include "simulation/shared_list.h"
#include "simulation/switch_state.h"
#include "simulation/track_segment.h"
#include "simulation/train_state.h"

namespace keldane {

// One session's world: the level's segments, switches and trains, advanced one
// fixed tick at a time. The segments and switch definitions, which never
// change, are shared by every world; a world holds its trains and its
// switches' positions. Switches follow the controller's committed positions;
// two trains that come too close on one segment crash, which freezes the world.
//
// Threading: no lock, on purpose. A world belongs to one session, and all that
// touches it (the connection handler, the tick loop and the delayed commits)
// runs on that session's executor, one at a time, so no read ever overlaps a
// tick. The controller tables it reads belong to the session in the same way.
class alignas(kCacheLineBytes) RailwayPhysics final : public InterlockedWorld {
 public:
  // A switch acts on a train that ends its advance closer than this to the trigger.
  static constexpr double kSwitchReach = 15.0;
  // Two trains on one segment closer than this collide.
  static constexpr double kCollisionDistance = 40.0;

  // Builds the level and registers every switch with `plc`, which must outlive the world.
  explicit RailwayPhysics(SafetyPLC& plc);

  // The members are in the order a tick reads them, State last (whose
  // IsSwitched a tick rarely reads): a tick reads the world's first two
  // cache lines.
  SafetyPLC& Plc;
  // The level's, shared with its other worlds and never changed: trains
  // keep pointers to the segments they are drawn on.
  SharedList<TrackSegment> Tracks;
  // Set by the tick loop once it has sent the session's flag; the simulation ignores it.
  bool FlagSent = false;

 private:
  // State.IsSwitched is to be copied at the next tick whatever the version:
  // nothing has been copied yet, or a switch was added.
  bool copy_due_ = true;
  // The low 32 bits of the CommittedStates version that State.IsSwitched
  // was last copied from; the table changes far fewer times than that
  // between two ticks. Beside FlagSent, in 8 bytes, so that the world fits
  // two cache lines.
  std::uint32_t copied_version_ = 0;

 public:
  GameState State;

  // Takes the level's segments and switches, which every world shares and
  // which are built once, registers the switches with the controller, and adds
  // the level's trains. Called by the constructor.
  void InitializeLevel();
  // Appends a switch to this world alone and registers it with the controller:
  // its position is added as STRAIGHT unless the controller already has one,
  // and its flag is set.
  void AddSwitch(std::int32_t id, bool is_vulnerable, Position trigger, Position target);

  // The first switch with this id, or nullptr when none.
  const SwitchState* GetSwitchDefinition(std::int32_t id) const;
  std::optional<SwitchRoute> GetSwitchRoute(std::int32_t id) const override;
  // Whether any train, crashed or not, is on this segment.
  bool IsTrackOccupied(std::int32_t track_id) const override;

  // One tick: refreshes IsSwitched from the committed positions, moves every
  // train, then tests for collisions. Does nothing once the world has crashed.
  void Update();
  // Advances one train by its speed, wrapping past a segment's ends and
  // following the first switch in reach whose committed position (read now, not
  // IsSwitched) is DIVERGING. A crashed train, or one on an unknown segment, stays.
  void MoveTrain(TrainState& train);
  // Places the train's plane point at its position; keeps it when the
  // segment is unknown.
  void UpdateVisuals(TrainState& train);
  // Crashes every pair of trains, in list order, that are too close on one
  // segment; a train already crashed takes part in no later pair.
  void CheckCollisions();

 private:
  const TrackSegment* FindTrack(std::int32_t track_id) const;
  // The first switch that acts on a train at `p` on a segment of `loop_length`.
  const SwitchState* FindSwitchInReach(const Position& p, double loop_length) const;
};

}  // namespace keldane
