#include "session/simulation_context.h"

#include <chrono>

#include "runtime/asio_scheduler.h"

namespace keldane {

std::int64_t ActivityClockTicks(std::chrono::steady_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
}

std::int64_t ActivityClockTicks() { return ActivityClockTicks(std::chrono::steady_clock::now()); }

namespace {

// A session's controller with its world, which it outlives by nothing: one
// allocation, and a SafetyPLC to the shared_ptr that owns it, so that the
// controller's delayed commits keep both alive.
struct ControlledWorld final : SafetyPLC {
  ControlledWorld(std::shared_ptr<Scheduler> commits, LogSource source,
                  std::int32_t max_pending_changes)
      : SafetyPLC(std::move(commits), std::move(source), max_pending_changes), World(*this) {}

  RailwayPhysics World;
};

}  // namespace

SimulationContext::SimulationContext(asio::io_context::executor_type executor, LogSource source)
    : SimulationContext(executor, std::make_shared<AsioScheduler>(executor), std::move(source)) {}

SimulationContext::SimulationContext(asio::io_context::executor_type executor,
                                     std::shared_ptr<Scheduler> commits, LogSource source,
                                     std::int32_t max_pending_changes)
    : LastActivity(ActivityClockTicks()), executor_(executor) {
  // The controller first, then the world, which registers its switches with it.
  // Not make_shared: the world begins a cache line, and the shared counts
  // before it would take a line of their own.
  std::shared_ptr<ControlledWorld> both(
      new ControlledWorld(std::move(commits), std::move(source), max_pending_changes));
  Physics = std::shared_ptr<RailwayPhysics>(both, &both->World);
  Plc = std::move(both);
}

void SimulationContext::Touch() { Touch(std::chrono::steady_clock::now()); }

void SimulationContext::Touch(std::chrono::steady_clock::time_point now) {
  LastActivity.store(ActivityClockTicks(now));
}

double SimulationContext::SecondsSinceActivity(std::int64_t activity,
                                               std::chrono::steady_clock::time_point now) {
  return static_cast<double>(ActivityClockTicks(now) - activity) / 10'000'000.0;
}

}  // namespace keldane
