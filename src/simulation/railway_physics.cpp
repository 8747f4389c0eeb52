/*
 * Runs a session's world from tick to tick: trains advance along circular segments, change circles
 * at diverging switches and freeze once two come too close. Segments, switch definitions and the
 * controller's starting tables are built once and handed to each world, which adds its own trains.
 * Update copies the committed positions into State if needed, moves the trains and then tests them
 * for collisions. MoveTrain asks the controller itself, so the copy does not steer the trains.
 */
#include "simulation/railway_physics.h"

#include <algorithm>
#include <cmath>

#include "simulation/level.h"

namespace keldane {

static_assert(sizeof(RailwayPhysics) <= 2 * kCacheLineBytes, "a tick reads the world's two lines");

namespace {

// Gives 1, -1 or 0. A standing train gives 0 and so matches no trigger whose direction is +1.0 or
// -1.0.
int Sign(double value) { return (value > 0) - (value < 0); }

// The result points at the list's own element, not at a copy, so it must not be used after that
// element is gone.
const TrackSegment* FindIn(const SharedList<TrackSegment>& tracks, std::int32_t track_id) {
  auto it = std::find_if(tracks.begin(), tracks.end(),
                         [track_id](const TrackSegment& track) { return track.Id == track_id; });
  return it == tracks.end() ? nullptr : &*it;
}

// A switch with the plane point of its trigger on `tracks` ((0, 0) when the
// trigger's segment is unknown).
SwitchState MakeSwitch(const SharedList<TrackSegment>& tracks, std::int32_t id, bool is_vulnerable,
                       Position trigger, Position target) {
  PlanePoint point;
  if (const TrackSegment* track = FindIn(tracks, trigger.TrackId)) {
    point = track->PointAt(trigger.Distance);
  }
  return SwitchState{.Id = id,
                     .X = point.X,
                     .Y = point.Y,
                     .Trigger = trigger,
                     .Target = target,
                     .IsVulnerable = is_vulnerable};
}

// What never changes between worlds: the segments and the switch definitions,
// built once, on first use, and then only read.
struct SharedLevel {
  SharedList<TrackSegment> tracks;
  SharedList<SwitchState> switches;
  // A new controller's tables once the level's switches are registered with
  // it, which every new controller's tables share until they change.
  SwitchTable committed;
  SwitchTable vulnerable;
};

// Registers `switches` with the controller's tables: a position STRAIGHT
// unless the controller already has one, and each switch's flag.
void RegisterSwitches(const SharedList<SwitchState>& switches, SwitchTable& committed,
                      SwitchTable& vulnerable) {
  for (const SwitchState& item : switches) {
    committed.AddIfAbsent(item.Id, false);
    vulnerable.Define(item.Id, item.IsVulnerable);
  }
}

// A function-local static is initialised once, even if several threads get here first together;
// later calls return the same constant object.
const SharedLevel& Level() {
  static const SharedLevel level = [] {
    SharedLevel built;
    std::vector<TrackSegment> tracks;
    std::int32_t track_id = 1;
    // Ids count from 1 in the order of the radii, and the level's switches and trains refer to
    // them. Each circle leads back to itself; radius 100 gives a length of about 628.3.
    for (double radius : level::kTrackRadii) {
      tracks.push_back(TrackSegment{.Id = track_id,
                                    .Length = radius * level::kTwoPi,
                                    .NextTrackId = track_id,
                                    .Radius = radius,
                                    .CenterX = level::kCenterX,
                                    .CenterY = level::kCenterY,
                                    .IsLoop = true});
      ++track_id;
    }
    // The segments come before the switches, because MakeSwitch needs a trigger's segment to work
    // out its plane point.
    built.tracks = SharedList<TrackSegment>(std::move(tracks));
    std::vector<SwitchState> switches;
    for (const level::SwitchDefinition& definition : level::kSwitches) {
      switches.push_back(MakeSwitch(built.tracks, definition.Id, definition.IsVulnerable,
                                    definition.Trigger, definition.Target));
    }
    built.switches = SharedList<SwitchState>(std::move(switches));
    RegisterSwitches(built.switches, built.committed, built.vulnerable);
    return built;
  }();
  return level;
}

}  // namespace

// The body writes into the controller's tables, so `plc` must be fully constructed before the
// world is.
RailwayPhysics::RailwayPhysics(SafetyPLC& plc) : Plc(plc) { InitializeLevel(); }

void RailwayPhysics::InitializeLevel() {
  Tracks = Level().tracks;
  State.Switches = Level().switches;
  State.IsSwitched.assign(State.Switches.size(), false);
  // The ready-made tables are taken only when both of the controller's are empty: assigned over
  // existing entries, they would discard positions already committed.
  if (Plc.CommittedStates.Empty() && Plc.VulnerableSwitches.Empty()) {
    // What registering gives a new controller, shared with the level.
    Plc.CommittedStates = Level().committed;
    Plc.VulnerableSwitches = Level().vulnerable;
  } else {
    RegisterSwitches(State.Switches, Plc.CommittedStates, Plc.VulnerableSwitches);
  }
  // Trains are appended without clearing the list, so this is meant to run once per world.
  // Reserving first keeps them from moving while they are added.
  State.Trains.reserve(level::kTrains.size());
  for (const level::TrainDefinition& definition : level::kTrains) {
    TrainState& train = State.Trains.emplace_back(definition.Name);
    train.Id = definition.Id;
    // Only the track position is set here; the plane point follows when MoveTrain first places the
    // train.
    train.Position = definition.Start;
  }
  State.IsCrash = false;
}

void RailwayPhysics::AddSwitch(std::int32_t id, bool is_vulnerable, Position trigger,
                               Position target) {
  // Both lists grow together, so that IsSwitched[i] still belongs to Switches[i].
  State.Switches.push_back(MakeSwitch(Tracks, id, is_vulnerable, trigger, target));
  State.IsSwitched.push_back(false);
  Plc.CommittedStates.AddIfAbsent(id, false);
  Plc.VulnerableSwitches.Define(id, is_vulnerable);
  // The id may already be committed DIVERGING: the next tick copies anew.
  copy_due_ = true;
}

const SwitchState* RailwayPhysics::GetSwitchDefinition(std::int32_t id) const {
  auto it = std::find_if(State.Switches.begin(), State.Switches.end(),
                         [id](const SwitchState& candidate) { return candidate.Id == id; });
  return it == State.Switches.end() ? nullptr : &*it;
}

std::optional<SwitchRoute> RailwayPhysics::GetSwitchRoute(std::int32_t id) const {
  const SwitchState* definition = GetSwitchDefinition(id);
  if (definition == nullptr) return std::nullopt;
  return SwitchRoute{definition->Trigger.TrackId, definition->Target.TrackId};
}

bool RailwayPhysics::IsTrackOccupied(std::int32_t track_id) const {
  return std::any_of(State.Trains.begin(), State.Trains.end(), [track_id](const TrainState& train) {
    return train.Position.TrackId == track_id;
  });
}

void RailwayPhysics::Update() {
  if (State.IsCrash) return;
  // The copy is made again only when a committed position has changed since.
  if (const auto version = static_cast<std::uint32_t>(Plc.CommittedStates.Version());
      copy_due_ || version != copied_version_) {
    for (std::size_t i = 0; i < State.Switches.size(); ++i) {
      State.IsSwitched[i] = Plc.CommittedStates.Get(State.Switches[i].Id);
    }
    copied_version_ = version;
    copy_due_ = false;
  }
  // All trains move before any pair is tested, so a collision is judged on positions of the same
  // tick.
  for (TrainState& train : State.Trains) MoveTrain(train);
  CheckCollisions();
}

void RailwayPhysics::MoveTrain(TrainState& train) {
  if (train.IsCrashed) return;

  // Works on a copy that is stored only at the end, so a train on an unknown segment keeps its old
  // position.
  Position p = train.Position;
  p.Distance += p.Speed;
  const TrackSegment* track = FindTrack(p.TrackId);
  if (track == nullptr) return;

  // Off either end, at most once per move.
  if (p.Distance >= track->Length) {
    // On the inner circle, a train at 625 with speed 8 reaches 633, which becomes about 4.7.
    p.TrackId = track->NextTrackId;
    p.Distance -= track->Length;
  } else if (p.Distance < 0) {
    // Backwards, 10 with speed -15 gives -5, which becomes about 623.3 on the same circle.
    p.TrackId = track->NextTrackId;
    p.Distance += track->Length;
  }

  // Only the first switch in reach counts: if it is straight the train passes.
  const SwitchState* in_reach = FindSwitchInReach(p, track->Length);
  if (in_reach != nullptr && Plc.CommittedStates.Get(in_reach->Id)) {
    // The train is put exactly on the target, whatever its distance from the trigger was. The
    // target supplies the direction and the train keeps its pace: one at -15 taking switch -5
    // leaves at +15 on the middle circle.
    p = Position{in_reach->Target.TrackId, in_reach->Target.Distance,
                 in_reach->Target.Speed * std::abs(p.Speed)};
  }

  train.Position = p;
  // The position has to be stored first, since UpdateVisuals reads the segment and distance from
  // the train.
  UpdateVisuals(train);
}

void RailwayPhysics::UpdateVisuals(TrainState& train) {
  if (const TrackSegment* track = FindTrack(train.Position.TrackId)) train.PlaceOn(*track);
}

void RailwayPhysics::CheckCollisions() {
  std::vector<TrainState>& trains = State.Trains;
  for (std::size_t i = 0; i < trains.size(); ++i) {
    for (std::size_t j = i + 1; j < trains.size(); ++j) {
      TrainState& first = trains[i];
      TrainState& second = trains[j];
      const TrackSegment* track = FindTrack(first.Position.TrackId);
      // The first train's segment is enough: if the second is elsewhere, DistanceTo returns the
      // largest double and the pair is passed over. A length of 0.0 makes it use the plain
      // difference.
      const double loop_length = track == nullptr ? 0.0 : track->Length;
      const double distance = first.Position.DistanceTo(second.Position, loop_length);
      // The limit itself does not count: exactly 40 apart is no collision. On the inner circle, 30
      // and 620 are about 38.3 apart across the seam and do collide.
      if (distance < kCollisionDistance && !first.IsCrashed && !second.IsCrashed) {
        first.IsCrashed = true;
        second.IsCrashed = true;
        State.IsCrash = true;
      }
    }
  }
}

const TrackSegment* RailwayPhysics::FindTrack(std::int32_t track_id) const {
  return FindIn(Tracks, track_id);
}

// Expects `p` already wrapped onto its segment, as DistanceTo subtracts from the loop's length. A
// trigger at 0 is then in reach of a train at 620 on the inner circle, about 8.3 away.
const SwitchState* RailwayPhysics::FindSwitchInReach(const Position& p, double loop_length) const {
  auto it = std::find_if(State.Switches.begin(), State.Switches.end(),
                         [&p, loop_length](const SwitchState& candidate) {
                           // The direction test keeps a train that has just crossed from being
                           // sent straight back: switch 1 puts it at distance 0 heading +1.0,
                           // while switch -1, triggered at that same point, needs -1.0.
                           return candidate.Trigger.TrackId == p.TrackId &&
                                  Sign(candidate.Trigger.Speed) == Sign(p.Speed) &&
                                  p.DistanceTo(candidate.Trigger, loop_length) < kSwitchReach;
                         });
  return it == State.Switches.end() ? nullptr : &*it;
}

}  // namespace keldane
