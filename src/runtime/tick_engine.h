#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstddef>
#include <memory>

#include "runtime/tick_schedule.h"

namespace keldane {

// Drives one worker's TickSchedule with one timer: it wakes when the earliest
// pass is due, runs every pass due by then, and sleeps until the next. So a
// worker wakes at most once per slot whatever the number of its sessions, and
// at once again only for a ticker that asked for no pause.
//
// Used only from its worker's executor, but for Size; lives as long as the
// worker.
class TickEngine {
 public:
  explicit TickEngine(asio::any_io_executor executor);
  TickEngine(const TickEngine&) = delete;
  TickEngine& operator=(const TickEngine&) = delete;

  // Has the schedule share the slots of each `period` with the other
  // workers (TickSchedule::ShareSlots), as block `index` of as many as
  // `holders` says at each wake-up. Called once, before any Add.
  void ShareSlots(std::size_t index, const std::atomic<std::size_t>& holders,
                  TickSchedule::Pause period);

  // Schedules `ticker` and runs its first pass at once.
  void Add(std::shared_ptr<TickSchedule::Ticker> ticker);

  // The tickers scheduled, as of the last pass; read from any thread.
  std::size_t Size() const { return size_.load(std::memory_order_relaxed); }

 private:
  // Sets the timer for the earliest pass, unless it is set for it already.
  void Arm();
  void Wake();
  // Takes the share of the slots as it stands now.
  void Share();

  TickSchedule schedule_;
  std::size_t index_ = 0;
  const std::atomic<std::size_t>* holders_ = nullptr;
  TickSchedule::Pause period_{0};
  std::atomic<std::size_t> size_{0};
  asio::steady_timer timer_;
  bool armed_ = false;
  TickSchedule::Clock::time_point armed_for_;
};

}  // namespace keldane
