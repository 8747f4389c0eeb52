#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "interlocking/safety_plc.h"
#include "log/logger.h"
#include "simulation/railway_physics.h"

namespace keldane {

class Participant;

// One logged-in connection's private simulation: its interlocking controller,
// its world, the connections that receive its broadcasts and the time of its
// last activity.
//
// Everything of one session (connection handler, tick loop, delayed commits)
// runs on the session's executor, so the world and `Clients` need no lock;
// `LastActivity` is atomic all the same, as the one value the tick loop reads
// while the handler writes it.
class SimulationContext {
 public:
  // Builds a complete session whose delayed commits run on `executor` and
  // whose controller logs its lines as caused by `source`.
  explicit SimulationContext(asio::io_context::executor_type executor, LogSource source = {});
  // The same, with the delayed commits given to `commits`, a scheduler that
  // runs its tasks on `executor` and may serve other sessions too, and at
  // most `max_pending_changes` of them waiting at once.
  SimulationContext(asio::io_context::executor_type executor, std::shared_ptr<Scheduler> commits,
                    LogSource source,
                    std::int32_t max_pending_changes = settings::kMaxPendingChanges.fallback);

  // Receivers of the session's broadcasts; only ever added to.
  std::vector<std::shared_ptr<Participant>> Clients;
  // Time of the last activity on ActivityClockTicks' clock; it only ever
  // moves forward.
  std::atomic<std::int64_t> LastActivity;
  // Shared, so that a delayed commit keeps the controller alive after the
  // session has ended. The two live in one allocation: the world reads the
  // controller's tables, and whatever keeps one keeps both.
  std::shared_ptr<SafetyPLC> Plc;
  std::shared_ptr<RailwayPhysics> Physics;

  // Sets `LastActivity` to now, or to `now` read just before.
  void Touch();
  void Touch(std::chrono::steady_clock::time_point now);
  // Seconds from `activity`, a reading of `LastActivity`, to `now`, with
  // 100-nanosecond resolution.
  static double SecondsSinceActivity(std::int64_t activity,
                                     std::chrono::steady_clock::time_point now);

  // The executor that everything of this session runs on.
  asio::io_context::executor_type Executor() const { return executor_; }

 private:
  asio::io_context::executor_type executor_;
};

// The time of the session clock now, in 100-nanosecond ticks. The clock is
// monotonic, so setting the wall clock neither times out every session nor
// keeps an idle one alive; its epoch is unspecified, so only differences of
// two readings mean anything.
std::int64_t ActivityClockTicks();
// The same clock's reading at `time`.
std::int64_t ActivityClockTicks(std::chrono::steady_clock::time_point time);

}  // namespace keldane
