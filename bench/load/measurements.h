#pragma once

#include <sys/types.h>

#include "ramp.h"

namespace keldane::bench {

// The server's TICK_RATE: its default, which the driver leaves as it is.
inline constexpr int kTickRate = 20;

// What one step of the ramp measured.
struct Step {
  int sessions = 0;
  double logins_per_second = 0;
  double login_p99_ms = 0;
  double one_at_a_time_p50_ms = 0;
  double one_at_a_time_p99_ms = 0;
  double loaded_p50_ms = 0;
  double loaded_p99_ms = 0;
  int asked = 0;
  int answered = 0;
  int late = 0;  // turns skipped because the session's last answer was still due
  // Ticks achieved, in % of the configured rate: with each session asking
  // every few seconds, and with each asking once a second.
  double ticks_median_pct = 0;
  double ticks_min_pct = 0;
  double loaded_ticks_median_pct = 0;
  double cpu_loaded = 0;  // server CPU-seconds a second, sessions asking once a second
  double cpu_idle = 0;    // the same with every session idle
  double rss_kib_per_session = 0;
  int threads = 0;

  double MicrosecondsPerSessionTick(double cpu) const {
    return 1e6 * cpu / (static_cast<double>(sessions) * kTickRate);
  }
};

// One step of the ramp against the server `server`: logs `ramp`'s clients in
// up to `sessions`, lets their first ticks settle, then measures, in this
// order:
//   - the snapshot round trip with sessions polled one at a time (1,000);
//   - the server's CPU time with every session idle (5 s);
//   - the ticks each session achieved, from train A's travel, with every
//     session asking once every 3 s (10 s);
//   - every session asking for a snapshot once a second (10 s): the round
//     trip, the ticks achieved and the server's CPU time;
//   - the server's resident memory over `rss_base_kib`, per session, and its
//     threads, from /proc.
Step MeasureStep(Ramp& ramp, pid_t server, int sessions, long rss_base_kib);

}  // namespace keldane::bench
