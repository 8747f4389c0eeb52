#pragma once

#include <chrono>
#include <functional>

namespace keldane {

// Runs deferred work for the interlocking controller: each task runs once, after
// its delay, on the executor of the session that scheduled it. A task never runs
// inline inside ScheduleAfter, not even with a delay of zero. Implementations
// must destroy (or run) every task they accept: a task usually keeps alive the
// controller that owns this scheduler.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Queues `task` to run once `delay` (never negative) has passed, and returns at once.
  virtual void ScheduleAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace keldane
