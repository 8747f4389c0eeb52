#include "session/simulation_context.h"

#include <chrono>

#include "runtime/asio_scheduler.h"

namespace keldane {

std::int64_t ActivityClockTicks(std::chrono::steady_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
}

std::int64_t ActivityClockTicks() { return ActivityClockTicks(std::chrono::steady_clock::now()); }

SimulationContext::SimulationContext(asio::any_io_executor executor, LogSource source)
    : SimulationContext(executor, std::make_shared<AsioScheduler>(executor), std::move(source)) {}

SimulationContext::SimulationContext(asio::any_io_executor executor,
                                     std::shared_ptr<Scheduler> commits, LogSource source,
                                     std::int32_t max_pending_changes)
    : LastActivity(ActivityClockTicks()),
      Plc(std::make_shared<SafetyPLC>(std::move(commits), std::move(source), max_pending_changes)),
      Physics(std::make_shared<RailwayPhysics>(*Plc)),
      executor_(std::move(executor)) {}

void SimulationContext::Touch() { LastActivity.store(ActivityClockTicks()); }

double SimulationContext::SecondsSinceLastActivity(
    std::chrono::steady_clock::time_point now) const {
  return static_cast<double>(ActivityClockTicks(now) - LastActivity.load()) / 10'000'000.0;
}

}  // namespace keldane
