// A switch-change request as the connection handler makes it, on both paths.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "world_fixture.h"

namespace keldane::bench {
namespace {

// The delayed commit is dropped, so the tables never change and every
// iteration makes the same request. Log lines are formatted, then discarded.
void BM_RequestSwitchChange(benchmark::State& state, std::int32_t switch_id, bool diverging) {
  SilencedLog silenced;
  BenchWorld world = MakeWorld();
  std::shared_ptr<const InterlockedWorld> interlocked = world.Physics;
  for (auto _ : state) {
    world.Plc->RequestSwitchChange(switch_id, diverging, interlocked);
  }
}
// Switch -1 is judged at request time (its target circle 1 is empty, so it passes).
BENCHMARK_CAPTURE(BM_RequestSwitchChange, judged_now_diverging, -1, true);
// Switch 3 is judged only when due: the request itself logs and schedules.
BENCHMARK_CAPTURE(BM_RequestSwitchChange, judged_later_diverging, 3, true);

}  // namespace
}  // namespace keldane::bench
