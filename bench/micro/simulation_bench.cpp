// One physics tick of a world, and the cost in time and heap of building one.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "heap_counter.h"
#include "world_fixture.h"

namespace keldane::bench {
namespace {

// A running world: with every switch STRAIGHT the two trains circle for ever
// and never meet, so every iteration is a full tick (refresh, moves, test).
void BM_PhysicsTickRunning(benchmark::State& state) {
  BenchWorld world = MakeWorld();
  for (auto _ : state) {
    world.Physics->Update();
    benchmark::DoNotOptimize(world.Physics->State);
  }
  if (world.Physics->State.IsCrash) state.SkipWithError("the world crashed");
}
BENCHMARK(BM_PhysicsTickRunning);

// A crashed world: the tick returns at its first test.
void BM_PhysicsTickCrashed(benchmark::State& state) {
  BenchWorld world = MakeWorld();
  std::vector<TrainState>& trains = world.Physics->State.Trains;
  trains[1].Position = trains[0].Position;
  trains[1].Position.Distance += 10.0;
  world.Physics->Update();
  if (!world.Physics->State.IsCrash) state.SkipWithError("the trains did not collide");
  for (auto _ : state) {
    world.Physics->Update();
    benchmark::DoNotOptimize(world.Physics->State);
  }
}
BENCHMARK(BM_PhysicsTickCrashed);

// Building and dropping one session's controller and world. The counters give
// the heap one live world holds (usable bytes of its blocks, allocator
// overhead excluded) and the allocations it takes, measured over many worlds
// held at once.
void BM_BuildWorld(benchmark::State& state) {
  constexpr std::size_t kWorlds = 1000;
  std::vector<BenchWorld> held;
  held.reserve(kWorlds);
  const std::size_t bytes_before = LiveHeapBytes();
  const std::size_t allocations_before = AllocationCount();
  for (std::size_t i = 0; i < kWorlds; ++i) held.push_back(MakeWorld());
  const std::size_t bytes_per_world = (LiveHeapBytes() - bytes_before) / kWorlds;
  const std::size_t allocations_per_world = (AllocationCount() - allocations_before) / kWorlds;
  held.clear();

  for (auto _ : state) {
    BenchWorld world = MakeWorld();
    benchmark::DoNotOptimize(world.Physics.get());
  }
  state.counters["bytes_per_world"] = static_cast<double>(bytes_per_world);
  state.counters["allocs_per_world"] = static_cast<double>(allocations_per_world);
}
BENCHMARK(BM_BuildWorld);

}  // namespace
}  // namespace keldane::bench
