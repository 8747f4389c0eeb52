#include "runtime/tick_schedule.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "metrics/counters.h"

namespace keldane {
namespace {

using Milliseconds = std::chrono::milliseconds;

std::int64_t FloorSlot(TickSchedule::Clock::time_point time) {
  return std::chrono::floor<Milliseconds>(time.time_since_epoch()).count();
}

std::int64_t CeilSlot(TickSchedule::Clock::time_point time) {
  return std::chrono::ceil<Milliseconds>(time.time_since_epoch()).count();
}

TickSchedule::Clock::time_point StartOf(std::int64_t slot) {
  return TickSchedule::Clock::time_point(Milliseconds(slot));
}

// A ticker whose pass threw: counted, and told.
void Fail(TickSchedule::Ticker& ticker, std::string_view what) {
  ServerMetrics().tick_failures.Add();
  ticker.Failed(what);
}

}  // namespace

TickSchedule::TickSchedule() : wheel_(kBuckets) {}

void TickSchedule::ShareSlots(std::size_t index, std::size_t holders, Pause period) {
  const Slot slots = period / kSlot;
  const bool shared = holders > 1 && index < holders && slots >= 2 * static_cast<Slot>(holders);
  index_ = shared ? index : 0;
  holders_ = shared ? holders : 1;
  period_ = shared ? slots : 0;
}

bool TickSchedule::InOwnBlock(Slot slot) const {
  if (period_ == 0) return true;
  const Slot phase = slot % period_;
  return static_cast<std::size_t>(phase * static_cast<Slot>(holders_) / period_) == index_;
}

void TickSchedule::Add(std::shared_ptr<Ticker> ticker, Clock::time_point now) {
  // With nothing waiting, the wheel may start anywhere: it starts here.
  if (size_ == 0) taken_through_ = FloorSlot(now) - 1;
  ServerMetrics().tick_passes.Add();
  Run(std::move(ticker), now);
}

void TickSchedule::RunDue(Clock::time_point now) {
  const Slot current = FloorSlot(now);
  // Passes scheduled from here on go to buckets not yet taken or to the
  // overdue list, so they wait for the next call.
  batch_.swap(overdue_);
  if (current > taken_through_) {
    const std::size_t overdue = batch_.size();
    // After a sleep of a whole turn or more every bucket is taken once, and
    // the passes are sorted, as their buckets mix slots.
    const Slot first = std::max(taken_through_ + 1, current - static_cast<Slot>(kBuckets) + 1);
    for (Slot slot = first; slot <= current; ++slot) TakeDue(BucketOf(slot), current, batch_);
    if (first != taken_through_ + 1) {
      std::stable_sort(batch_.begin() + static_cast<std::ptrdiff_t>(overdue), batch_.end(),
                       [](const Entry& a, const Entry& b) { return a.due < b.due; });
    }
    taken_through_ = current;
  }
  // Every pass of this call runs at the start of the current slot: a wake-up
  // a fraction of a slot late does not push the next pass a slot later.
  // A pass mostly waits for memory, so what the passes ahead will read is
  // asked for early and the waits overlap: a ticker itself eight passes
  // ahead, what it points to four passes ahead. It pays: a slot of cold
  // sessions (BM_TickEngineColdSlot, 10,000 to 1,000,000 sessions, one CPU of
  // fifteen, 2027-01-04) costs 213 to 261 ns a session-tick with the hints and
  // 553 to 591 ns without.
  constexpr std::size_t kTickerAhead = 8;
  constexpr std::size_t kStateAhead = 4;
  constexpr Slot kLateSlots = kTickLateAfter / kSlot;
  std::uint64_t late = 0;
  first_room_ = std::max<std::size_t>(1, batch_.size());
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    if (current - batch_[i].due >= kLateSlots) ++late;
    if (i + kTickerAhead < batch_.size()) {
      __builtin_prefetch(batch_[i + kTickerAhead].ticker.get());
    }
    if (i + kStateAhead < batch_.size()) batch_[i + kStateAhead].ticker->Prefetch();
    --size_;
    Run(std::move(batch_[i].ticker), StartOf(current));
  }
  // Counted once a call, not once a pass: workers do not meet on the counters.
  if (!batch_.empty()) {
    ServerMetrics().tick_passes.Add(batch_.size());
    if (late > 0) ServerMetrics().tick_passes_late.Add(late);
  }
  batch_.clear();
  first_room_ = 1;
}

void TickSchedule::TakeDue(std::vector<Entry>& bucket, Slot slot, std::vector<Entry>& due) {
  std::size_t kept = 0;
  for (Entry& entry : bucket) {
    if (entry.due <= slot) {
      due.push_back(std::move(entry));
    } else {
      bucket[kept++] = std::move(entry);
    }
  }
  bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(kept), bucket.end());
  if (bucket.empty()) std::vector<Entry>().swap(bucket);
}

void TickSchedule::Run(std::shared_ptr<Ticker> ticker, Clock::time_point now) {
  std::optional<Pause> pause;
  try {
    pause = ticker->Step(now);
  } catch (const std::exception& failure) {
    Fail(*ticker, failure.what());
  } catch (...) {
    Fail(*ticker, "an exception of unknown type");
  }
  if (pause) Schedule(std::move(ticker), now + *pause);
}

std::optional<TickSchedule::Clock::time_point> TickSchedule::NextDue() const {
  if (size_ == 0) return std::nullopt;
  if (!overdue_.empty()) {
    return StartOf(
        std::min_element(overdue_.begin(), overdue_.end(), [](const Entry& a, const Entry& b) {
          return a.due < b.due;
        })->due);
  }
  for (Slot slot = taken_through_ + 1; slot <= taken_through_ + static_cast<Slot>(kBuckets);
       ++slot) {
    for (const Entry& entry : wheel_[static_cast<std::size_t>(slot) & (kBuckets - 1)]) {
      if (entry.due == slot) return StartOf(slot);
    }
  }
  // Every pass is more than a turn of the wheel away.
  Slot earliest = std::numeric_limits<Slot>::max();
  for (const std::vector<Entry>& bucket : wheel_) {
    for (const Entry& entry : bucket) earliest = std::min(earliest, entry.due);
  }
  return StartOf(earliest);
}

void TickSchedule::Schedule(std::shared_ptr<Ticker> ticker, Clock::time_point at) {
  Slot due = CeilSlot(at);
  if (!InOwnBlock(due) && BucketOf(due + 1).size() < kSharedSlotPasses) ++due;
  ++size_;
  if (due <= taken_through_) {
    overdue_.push_back(Entry{due, std::move(ticker)});
    return;
  }
  std::vector<Entry>& bucket = BucketOf(due);
  if (bucket.capacity() == 0) bucket.reserve(first_room_);
  bucket.push_back(Entry{due, std::move(ticker)});
}

}  // namespace keldane
