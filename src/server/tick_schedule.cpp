#include "server/tick_schedule.h"

#include <algorithm>
#include <utility>

namespace keldane {

void TickSchedule::Add(std::shared_ptr<Ticker> ticker, Clock::time_point now) {
  Run(std::move(ticker), now);
}

void TickSchedule::RunDue(Clock::time_point now) {
  // Every pass of this call runs at the start of the current slot: a wake-up
  // a fraction of a slot late does not push the next pass a slot later.
  const Clock::time_point slot(
      std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()));
  // Passes scheduled from here on wait for the next call.
  const std::uint64_t scheduled_before = next_sequence_;
  while (!entries_.empty() && entries_.front().due <= now &&
         entries_.front().sequence < scheduled_before) {
    std::pop_heap(entries_.begin(), entries_.end(), RunsLater);
    std::shared_ptr<Ticker> ticker = std::move(entries_.back().ticker);
    entries_.pop_back();
    Run(std::move(ticker), slot);
  }
}

void TickSchedule::Run(std::shared_ptr<Ticker> ticker, Clock::time_point now) {
  std::optional<Pause> pause;
  try {
    pause = ticker->Step(now);
  } catch (...) {
    // A ticker that fails leaves the schedule, silently; the others go on.
  }
  if (pause) Schedule(std::move(ticker), now + *pause);
}

std::optional<TickSchedule::Clock::time_point> TickSchedule::NextDue() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.front().due;
}

bool TickSchedule::RunsLater(const Entry& a, const Entry& b) {
  return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void TickSchedule::Schedule(std::shared_ptr<Ticker> ticker, Clock::time_point at) {
  const Clock::time_point due(std::chrono::ceil<std::chrono::milliseconds>(at.time_since_epoch()));
  entries_.push_back(Entry{due, next_sequence_++, std::move(ticker)});
  std::push_heap(entries_.begin(), entries_.end(), RunsLater);
}

}  // namespace keldane
