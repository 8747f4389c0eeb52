// The tick engine alone: one worker's schedule stepping N sessions, with no
// sockets, so N can go past the descriptor limit. One iteration is one round
// in which every session ticks once (the clock moves by the tick delay); the
// time per item is the cost of one session-tick, engine and world together.
// The sessions join the schedule in a shuffled order, as in a server where
// they come and go: a round visits their memory in no particular order, so
// the figure includes the cache misses a real server has.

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

namespace keldane::bench {
namespace {

void BM_TickEngineRound(benchmark::State& state) {
  // No session may time out however long the virtual clock runs.
  setenv("INACTIVE_TIMEOUT", "2000000000", 1);
  unsetenv("TICK_RATE");
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const std::chrono::milliseconds delay = TickDelay(20);

  asio::io_context io;
  TickSchedule schedule;
  std::vector<std::shared_ptr<SimulationContext>> contexts;
  contexts.reserve(sessions);
  auto now = std::chrono::ceil<std::chrono::milliseconds>(TickSchedule::Clock::now());
  std::vector<std::shared_ptr<SessionTicker>> tickers;
  tickers.reserve(sessions);
  for (std::size_t i = 0; i < sessions; ++i) {
    contexts.push_back(std::make_shared<SimulationContext>(io.get_executor()));
    tickers.push_back(std::make_shared<SessionTicker>(
        LogSource::Session("session-" + std::to_string(i)), contexts.back()));
  }
  std::shuffle(tickers.begin(), tickers.end(), std::mt19937_64(sessions));
  for (std::shared_ptr<SessionTicker>& ticker : tickers) schedule.Add(std::move(ticker), now);

  for (auto _ : state) {
    now += delay;
    schedule.RunDue(now);
  }
  if (schedule.Size() != sessions) state.SkipWithError("a session left the schedule");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sessions));
  state.counters["ns_per_session_tick"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sessions),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TickEngineRound)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace keldane::bench
