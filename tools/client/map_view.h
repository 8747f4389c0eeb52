#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "protocol/records.h"
#include "switch_verdict.h"

namespace keldane::client {

// Positions kept per train for its trail, the latest included: about one
// second's worth at ten snapshots a second.
inline constexpr std::size_t kTrailLength = 10;

// A point of the plane the server's coordinates live in.
struct PlanePoint {
  double X = 0;
  double Y = 0;

  bool operator==(const PlanePoint&) const = default;
};

// Everything the live map shows: the latest snapshot, each train's recent
// positions, the picked switch and what the status lines say. Plain data:
// the map session fills it in, DrawMap reads it.
struct MapView {
  std::string SessionId;
  std::optional<ClientGameStateUpdate> Snapshot;  // the latest one
  long SnapshotCount = 0;
  std::string SnapshotTime;  // local time the latest arrived, e.g. "14:03:07.4"
  // Train id to its recent positions, oldest first; the last is the train's
  // position in the latest snapshot.
  std::map<std::int32_t, std::deque<PlanePoint>> Trails;
  std::optional<std::int32_t> Selected;  // the picked switch
  bool MinusTyped = false;               // '-' pressed: the next digit picks a negative id
  bool Paused = false;                   // no polling until resumed
  bool Disconnected = false;             // the server closed the session
  std::string Notice;                    // the outcome of the last key, or a warning
  std::optional<FlagPacket> Flag;
  // The switch change asked for last, until a snapshot tells how it went.
  std::optional<SwitchRequest> Asked;
};

// Makes `snapshot`, which arrived at local time `time`, the latest, and adds
// each of its trains' positions to that train's trail.
void RecordSnapshot(MapView& view, ClientGameStateUpdate snapshot, std::string time);

// Once the latest snapshot, which arrived at `now`, tells how the change
// asked for went (SwitchVerdict), puts that in the notice and forgets the
// request.
void JudgeAskedSwitch(MapView& view, std::chrono::steady_clock::time_point now);

}  // namespace keldane::client
