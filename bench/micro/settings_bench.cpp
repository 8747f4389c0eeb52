// What reading a setting from the environment costs: the switch controller
// reads SWITCH_DELAY anew for every request.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "config/settings_table.h"

namespace keldane::bench {
namespace {

void BM_ReadSwitchDelay(benchmark::State& state, const char* value) {
  if (value == nullptr) {
    unsetenv("SWITCH_DELAY");
  } else {
    setenv("SWITCH_DELAY", value, 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(settings::kSwitchDelay.Read());
  unsetenv("SWITCH_DELAY");
}
BENCHMARK_CAPTURE(BM_ReadSwitchDelay, unset, nullptr);
BENCHMARK_CAPTURE(BM_ReadSwitchDelay, set, " 150 ");

}  // namespace
}  // namespace keldane::bench
