// A switch-change request as the connection handler makes it, on both paths,
// and the single signal check after a client has named many unknown ids.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "world_fixture.h"

namespace keldane::bench {
namespace {

// The delayed commit is dropped, so the tables never change and every
// iteration makes the same request. Log lines are formatted, then discarded.
void BM_RequestSwitchChange(benchmark::State& state, std::int32_t switch_id, bool diverging) {
  SilencedLog silenced;
  BenchWorld world = MakeWorld(std::numeric_limits<std::int32_t>::max());
  std::shared_ptr<const InterlockedWorld> interlocked = world.Physics;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.Plc->RequestSwitchChange(switch_id, diverging, interlocked));
  }
}
// Switch -1 is judged at request time (its target circle 1 is empty, so it passes).
BENCHMARK_CAPTURE(BM_RequestSwitchChange, judged_now_diverging, -1, true);
// Switch 3 is judged only when due: the request itself logs and schedules.
BENCHMARK_CAPTURE(BM_RequestSwitchChange, judged_later_diverging, 3, true);

// RequestSwitchChange(-1, true), judged at once by the single signal check,
// after a client has named state.range(0) ids the level does not define and
// each was committed STRAIGHT (as its change commits after the delay). With
// `one_diverging`, one more unknown id is committed DIVERGING, and the
// request is denied naming it. The time must not grow with the count.
void BM_DivergingAfterUnknownIds(benchmark::State& state, bool one_diverging) {
  SilencedLog silenced;
  BenchWorld world = MakeWorld(std::numeric_limits<std::int32_t>::max());
  constexpr std::int32_t kFirstUnknownId = 1000;
  const auto unknown = static_cast<std::int32_t>(state.range(0));
  for (std::int32_t id = kFirstUnknownId; id < kFirstUnknownId + unknown; ++id) {
    world.Plc->CommittedStates.Set(id, false);
  }
  if (one_diverging) world.Plc->CommittedStates.Set(kFirstUnknownId + unknown, true);
  std::shared_ptr<const InterlockedWorld> interlocked = world.Physics;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.Plc->RequestSwitchChange(-1, true, interlocked));
  }
}
BENCHMARK_CAPTURE(BM_DivergingAfterUnknownIds, straight, false)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(1'000'000);
BENCHMARK_CAPTURE(BM_DivergingAfterUnknownIds, one_diverging, true)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(1'000'000);

}  // namespace
}  // namespace keldane::bench
