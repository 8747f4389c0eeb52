#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "interlocking/scheduler.h"

namespace keldane::testing {

// A Scheduler on a virtual clock that starts at 0 ms. It records every task with
// its due time and runs nothing until the test advances the clock; then it runs
// the tasks that have fallen due in due order (tasks due at the same moment in
// the order they were scheduled), setting the clock to each task's due time
// while it runs. Tasks scheduled by a running task run too once due.
// Use it from the test's thread only. A task often owns the controller that owns
// this scheduler: run or DropPending() every task before the test ends.
class ManualScheduler final : public Scheduler {
 public:
  void ScheduleAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    requested_delays_.push_back(delay);
    pending_.push_back(Entry{now_ + delay, next_sequence_++, std::move(task)});
  }

  // Runs every task due at or before `time`, then leaves the clock at `time`.
  void AdvanceTo(std::chrono::milliseconds time) {
    while (true) {
      auto next = std::min_element(pending_.begin(), pending_.end(), RunsBefore);
      if (next == pending_.end() || next->due > time) break;
      Entry entry = std::move(*next);
      pending_.erase(next);
      now_ = std::max(now_, entry.due);
      entry.task();
    }
    now_ = std::max(now_, time);
  }

  void AdvanceBy(std::chrono::milliseconds step) { AdvanceTo(now_ + step); }

  std::chrono::milliseconds Now() const { return now_; }
  std::size_t PendingCount() const { return pending_.size(); }
  // The delay of every ScheduleAfter call so far, in call order.
  const std::vector<std::chrono::milliseconds>& RequestedDelays() const {
    return requested_delays_;
  }

  // Destroys the waiting tasks without running them.
  void DropPending() {
    std::vector<Entry> dropped = std::move(pending_);
    pending_.clear();
  }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::uint64_t sequence;
    std::function<void()> task;
  };

  static bool RunsBefore(const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  }

  std::chrono::milliseconds now_{0};
  std::uint64_t next_sequence_ = 0;
  std::vector<Entry> pending_;
  std::vector<std::chrono::milliseconds> requested_delays_;
};

}  // namespace keldane::testing
