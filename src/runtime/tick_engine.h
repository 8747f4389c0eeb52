#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

#include "runtime/tick_schedule.h"

namespace keldane {

// Drives one worker's TickSchedule with one timer: it wakes when the earliest
// pass is due, runs every pass due by then, and sleeps until the next. So a
// worker wakes at most once per slot whatever the number of its sessions, and
// at once again only for a ticker that asked for no pause.
//
// Used only from its worker's executor; lives as long as the worker.
class TickEngine {
 public:
  explicit TickEngine(asio::any_io_executor executor);
  TickEngine(const TickEngine&) = delete;
  TickEngine& operator=(const TickEngine&) = delete;

  // Schedules `ticker` and runs its first pass at once.
  void Add(std::shared_ptr<TickSchedule::Ticker> ticker);

 private:
  // Sets the timer for the earliest pass, unless it is set for it already.
  void Arm();
  void Wake();

  TickSchedule schedule_;
  asio::steady_timer timer_;
  bool armed_ = false;
  TickSchedule::Clock::time_point armed_for_;
};

}  // namespace keldane
