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
  // Two requests in one write, sessions one at a time: the time to the
  // second answer.
  double pair_p50_ms = 0;
  double pair_p99_ms = 0;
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
  // The driver's own CPU-seconds a second (all its threads), with every
  // session asking every 3 s and once a second: it shares the machine.
  double driver_cpu_sparse = 0;
  double driver_cpu_loaded = 0;
  int driver_loops = 0;  // threads the driver polls with
  int cpus = 0;          // those the server and the driver may use
  double rss_kib_per_session = 0;
  int threads = 0;

  // What the server and the driver together took of the machine's CPUs
  // while every session asked once a second, in %.
  double MachineShareLoadedPct() const {
    return cpus > 0 ? 100 * (cpu_loaded + driver_cpu_loaded) / cpus : 0;
  }

  double MicrosecondsPerSessionTick(double cpu) const {
    return 1e6 * cpu / (static_cast<double>(sessions) * kTickRate);
  }
};

// One step of the ramp against the server `server`: logs `ramp`'s clients in
// up to `sessions`, lets their first ticks settle, then measures, in this
// order:
//   - the snapshot round trip with sessions polled one at a time (1,000);
//   - the time to the second answer of two requests sent in one write,
//     sessions one at a time (200);
//   - the server's CPU time with every session idle (5 s);
//   - the ticks each session achieved, from train A's travel, with every
//     session asking once every 3 s (10 s), and the driver's CPU time;
//   - every session asking for a snapshot once a second (10 s): the round
//     trip, the ticks achieved, and the server's and the driver's CPU time;
//   - the server's resident memory over `rss_base_kib`, per session, and its
//     threads, from /proc.
Step MeasureStep(Ramp& ramp, pid_t server, int sessions, long rss_base_kib, int cpus);

}  // namespace keldane::bench
