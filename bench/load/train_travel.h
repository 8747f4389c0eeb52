#pragma once

#include <optional>

#include "process_stats.h"
#include "protocol/records.h"

namespace keldane::bench {

// Train A's travel as one session's snapshots show it, which counts the ticks
// the session achieved: train A runs 8 units a tick on the radius-200 circle
// round (400, 300), only forwards. A snapshot is noted at most every 1.5 s:
// far enough apart to cost the driver little, close enough that the train has
// turned less than half a lap (3.9 s at full rate) in between. Used by one
// thread.
class TrainTravel {
 public:
  // Whether a snapshot received at `now` is to be noted: none was yet, or
  // the last one noted is older than the interval. The others need not be
  // decoded at all.
  bool Wants(Clock::time_point now) const;
  // Notes train A's place in `snapshot`, received at `now`.
  void Note(const ClientGameStateUpdate& snapshot, Clock::time_point now);

  // Starts again from nothing.
  void Reset() { *this = TrainTravel(); }

  // Ticks a second over the time between the first and the last snapshot
  // noted; nullopt when that is shorter than two seconds.
  std::optional<double> TicksPerSecond() const;

 private:
  std::optional<double> last_angle_;  // of train A, radians
  Clock::time_point first_seen_;
  Clock::time_point last_seen_;
  double travel_ = 0;  // units along the circle since first_seen_
};

}  // namespace keldane::bench
