#pragma once

#include <asio/any_io_executor.hpp>

#include "interlocking/scheduler.h"

namespace keldane {

// Runs the controller's delayed commits as timers on the session's executor:
// a waiting change holds no thread, only a pending timer, and its task runs on
// the same executor as the session's world, so it needs no lock.
class AsioScheduler final : public Scheduler {
 public:
  explicit AsioScheduler(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void ScheduleAfter(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  asio::any_io_executor executor_;
};

}  // namespace keldane
