/*
 * Builds a session's PLC and physics and measures its idle time in 100 ns ticks of the steady
 * clock, which changes to the system time do not affect.
 */
#include "server/simulation_context.h"

#include <chrono>

#include "server/asio_scheduler.h"

namespace keldane {

std::int64_t ActivityClockTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Members initialise in declaration order, so Plc must be declared before Physics, which
// dereferences it.
SimulationContext::SimulationContext(asio::any_io_executor executor, LogSource source)
    : LastActivity(ActivityClockTicks()),
      Plc(std::make_shared<SafetyPLC>(std::make_shared<AsioScheduler>(executor),
                                      std::move(source))),
      Physics(std::make_shared<RailwayPhysics>(*Plc)),
      executor_(std::move(executor)) {}

void SimulationContext::Touch() { LastActivity.store(ActivityClockTicks()); }

double SimulationContext::SecondsSinceLastActivity() const {
  // For example, 15,000,000 ticks give 1.5 s.
  return static_cast<double>(ActivityClockTicks() - LastActivity.load()) / 10'000'000.0;
}

}  // namespace keldane
