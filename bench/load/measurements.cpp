/*
 * Takes the ramp through one step and reduces it to the figures of a Step. The phases share one
 * set of clients and run in sequence, since each relies on the state the last one left. CPU
 * figures are differences of running totals divided by wall time, so 1.0 means one CPU kept busy.
 */
#include "measurements.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kOneAtATimePolls = 1000;
constexpr int kPipelinedPairs = 200;
constexpr auto kSettle = 1s;        // the new sessions' first ticks
constexpr auto kIdleWindow = 5s;    // no session asks for anything
constexpr auto kSparsePeriod = 3s;  // each session asks once in this while ticks are measured
constexpr auto kSparseWindow = 10s;
constexpr auto kLoadWindow = 10s;  // every session asks once a second

// The ticks each session achieved over the ramp's last poll, in % of the
// configured rate: the median and the slowest.
void TicksAchieved(const Ramp& ramp, double& median_pct, double& slowest_pct) {
  // Sessions without a measurable rate are absent here, so they don't pull the minimum down. With
  // an even count the upper middle counts as the median: of four rates, index 2.
  std::vector<double> rates = ramp.TicksPerSecond();
  for (double& rate : rates) rate = 100 * rate / kTickRate;
  std::sort(rates.begin(), rates.end());
  median_pct = rates.empty() ? 0 : rates[rates.size() / 2];
  slowest_pct = rates.empty() ? 0 : rates.front();
}

}  // namespace

Step MeasureStep(Ramp& ramp, pid_t server, int sessions, long rss_base_kib, int cpus) {
  Step step;
  step.sessions = sessions;
  const LoginFigures logins = ramp.LogInUpTo(sessions);
  step.logins_per_second = logins.per_second;
  step.login_p99_ms = logins.p99_ms;
  std::this_thread::sleep_for(kSettle);

  const std::vector<Clock::duration> one_at_a_time = ramp.PollOneAtATime(kOneAtATimePolls);
  step.one_at_a_time_p50_ms = PercentileMs(one_at_a_time, 0.5);
  step.one_at_a_time_p99_ms = PercentileMs(one_at_a_time, 0.99);

  const std::vector<Clock::duration> pairs = ramp.PollPipelinedPairs(kPipelinedPairs);
  step.pair_p50_ms = PercentileMs(pairs, 0.5);
  step.pair_p99_ms = PercentileMs(pairs, 0.99);

  // Both polls above waited for their answers, so no request of theirs is in flight to blur the
  // idle figure.
  const double idle_start = CpuSeconds(server);
  std::this_thread::sleep_for(kIdleWindow);
  step.cpu_idle = (CpuSeconds(server) - idle_start) / Seconds(kIdleWindow);

  std::vector<Clock::duration> latencies;
  const double sparse_driver_start = OwnCpuSeconds();
  const Clock::time_point sparse_began = Clock::now();
  ramp.Poll(kSparsePeriod, kSparseWindow, latencies);
  // Divided by the time really elapsed, because Poll may outlast its window while it awaits late
  // answers.
  step.driver_cpu_sparse =
      (OwnCpuSeconds() - sparse_driver_start) / Seconds(Clock::now() - sparse_began);
  // Must be read before the next Poll, which resets every client's travel.
  TicksAchieved(ramp, step.ticks_median_pct, step.ticks_min_pct);

  // Poll appends, so the sparse round trips are dropped to keep them out of the loaded
  // percentiles.
  latencies.clear();
  const double load_start = CpuSeconds(server);
  const double load_driver_start = OwnCpuSeconds();
  const Clock::time_point load_began = Clock::now();
  step.late = ramp.Poll(1s, kLoadWindow, latencies);
  const double load_seconds = Seconds(Clock::now() - load_began);
  step.cpu_loaded = (CpuSeconds(server) - load_start) / load_seconds;
  step.driver_cpu_loaded = (OwnCpuSeconds() - load_driver_start) / load_seconds;
  step.driver_loops = static_cast<int>(ramp.Loops());
  step.cpus = cpus;
  // Skipped turns were never sent and aren't counted: of 10,000 turns with 40 skipped and 5
  // unanswered, asked is 9,960 and answered 9,955.
  step.asked = static_cast<int>(latencies.size()) + static_cast<int>(ramp.Awaiting());
  step.answered = static_cast<int>(latencies.size());
  step.loaded_p50_ms = PercentileMs(latencies, 0.5);
  step.loaded_p99_ms = PercentileMs(latencies, 0.99);
  double slowest = 0;
  TicksAchieved(ramp, step.loaded_ticks_median_pct, slowest);

  const ProcessSample sample = SampleStatus(server);
  // Divides by all sessions, not just this step's new ones, as the base predates the first client.
  step.rss_kib_per_session =
      static_cast<double>(sample.rss_kib - rss_base_kib) / static_cast<double>(sessions);
  step.threads = sample.threads;
  return step;
}

}  // namespace keldane::bench
