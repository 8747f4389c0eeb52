// The tick engine alone: one worker's schedule stepping N sessions, with no
// sockets, so N can go past the descriptor limit. One iteration is one round
// in which every session ticks once (the clock moves by the tick delay); the
// time per item is the cost of one session-tick, engine and world together.
// The sessions join the schedule in a shuffled order, as in a server where
// they come and go: a round visits their memory in no particular order, so
// the figure includes the cache misses a real server has.
//
// A server's worker does not run its sessions back to back, though: it wakes
// once a millisecond for the few that are due, and by then what they read
// has mostly left the caches. BM_TickEngineColdSlot plays that: the sessions
// are spread over the 50 slots of a tick delay, and one iteration is one
// slot, run after the caches have been filled with other memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/tick_schedule.h"
#include "session/session_ticker.h"
#include "session/simulation_context.h"
#include "simulation/cache_line.h"

namespace keldane::bench {
namespace {

// N sessions of one worker's schedule, made in turn and joined in a shuffled
// order over `slots` consecutive slots: the i-th to join in slot i mod
// `slots`.
struct ScheduledSessions {
  ScheduledSessions(std::size_t sessions, std::int64_t slots) {
    // No session may time out however long the virtual clock runs.
    setenv("INACTIVE_TIMEOUT", "2000000000", 1);
    unsetenv("TICK_RATE");
    contexts.reserve(sessions);
    std::vector<std::shared_ptr<SessionTicker>> tickers;
    tickers.reserve(sessions);
    for (std::size_t i = 0; i < sessions; ++i) {
      contexts.push_back(std::make_shared<SimulationContext>(io.get_executor()));
      tickers.push_back(std::make_shared<SessionTicker>(
          LogSource::Session("session-" + std::to_string(i)), contexts.back()));
    }
    std::shuffle(tickers.begin(), tickers.end(), std::mt19937_64(sessions));
    for (std::size_t i = 0; i < sessions; ++i) {
      schedule.Add(std::move(tickers[i]),
                   now + std::chrono::milliseconds(static_cast<std::int64_t>(i) % slots));
    }
  }

  asio::io_context io;
  std::vector<std::shared_ptr<SimulationContext>> contexts;
  TickSchedule schedule;
  TickSchedule::Clock::time_point now =
      std::chrono::ceil<std::chrono::milliseconds>(TickSchedule::Clock::now());
};

void ReportSessionTicks(benchmark::State& state, std::size_t ticks) {
  state.SetItemsProcessed(static_cast<std::int64_t>(ticks));
  state.counters["ns_per_session_tick"] = benchmark::Counter(
      static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_TickEngineRound(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  ScheduledSessions scheduled(sessions, 1);
  for (auto _ : state) {
    scheduled.now += TickDelay(20);
    scheduled.schedule.RunDue(scheduled.now);
  }
  if (scheduled.schedule.Size() != sessions) state.SkipWithError("a session left the schedule");
  ReportSessionTicks(state, state.iterations() * sessions);
}
void SessionCounts(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
}

BENCHMARK(BM_TickEngineRound)->Apply(SessionCounts)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_TickEngineColdSlot(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const std::int64_t slots = TickDelay(20).count();
  ScheduledSessions scheduled(sessions, slots);
  // More than the last-level cache, written between two slots.
  std::vector<char> other_memory(std::size_t{96} << 20);
  // The first slot to run is the first sessions' second pass.
  scheduled.now += TickDelay(20) - std::chrono::milliseconds(1);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t at = 0; at < other_memory.size(); at += kCacheLineBytes) other_memory[at] += 1;
    benchmark::ClobberMemory();
    scheduled.now += std::chrono::milliseconds(1);
    state.ResumeTiming();
    scheduled.schedule.RunDue(scheduled.now);
  }
  if (scheduled.schedule.Size() != sessions) state.SkipWithError("a session left the schedule");
  ReportSessionTicks(state, state.iterations() * sessions / static_cast<std::size_t>(slots));
}
BENCHMARK(BM_TickEngineColdSlot)
    ->Apply(SessionCounts)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);

}  // namespace
}  // namespace keldane::bench
