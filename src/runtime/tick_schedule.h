#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace keldane {

// The passes of everything that ticks on one worker (its sessions' tick
// loops), in the order they fall due. Time is counted in slots of one
// millisecond: a pass is due at the first slot boundary at or after the time
// its ticker asked for, so it never comes early and at most a slot late, and
// every pass due in one slot runs in one go, whatever their number. A pass is
// a plain call: no coroutine, no timer and no allocation of its own.
//
// The passes wait on a timing wheel of one bucket per slot, so scheduling a
// pass and finding the passes of a slot cost the same however many tickers
// there are.
//
// Time comes in as an argument, so tests drive it by hand; TickEngine drives
// it on a worker. Used by one thread.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Pause = std::chrono::milliseconds;
  static constexpr std::chrono::milliseconds kSlot{1};

  // One thing the schedule steps.
  class Ticker {
   public:
    virtual ~Ticker() = default;
    // Runs one pass at `now`. Returns the pause before the next pass,
    // counted from `now`, or nullopt to leave the schedule.
    virtual std::optional<Pause> Step(Clock::time_point now) = 0;
    // Told that its Step threw, with what the exception says, just before it
    // leaves the schedule: the last call the schedule makes on it.
    virtual void Failed(std::string_view what) = 0;
    // Asks the processor for the memory the next Step will read first, a
    // few passes before it runs; a hint only, which may do nothing.
    virtual void Prefetch() const {}
  };

  TickSchedule();

  // Shares out the slots of each `period` between `holders` workers, in
  // blocks of consecutive slots, this schedule's worker holding block
  // `index`. A pass that falls due in another worker's block then runs one
  // slot later, still at most a slot late: slot by slot, within a period or
  // so, each ticker of this worker comes to run in the worker's own block,
  // and the worker wakes in its block's slots only, not in every slot. A
  // slot that already holds kSharedSlotPasses passes takes no more that way.
  // One holder, or a block shorter than two slots, shares nothing: every
  // pass runs in the slot it falls due.
  void ShareSlots(std::size_t index, std::size_t holders, Pause period);
  static constexpr std::size_t kSharedSlotPasses = 2000;

  // Adds `ticker` and runs its first pass at once, here, at `now`; the
  // next is due the pause it asks for after that.
  void Add(std::shared_ptr<Ticker> ticker, Clock::time_point now);

  // Runs every pass due by `now`, in due order (passes due in the same slot
  // in the order they were scheduled), each once: a ticker that asks for no
  // pause runs again at the next call, never twice in one. The passes run at
  // the start of the slot that holds `now`, and that is the time they are
  // given. Nothing is made up for a pass that runs late: the next is due its
  // pause after this one ran.
  // A ticker whose pass throws is told so (Failed), counted in the metrics,
  // and leaves the schedule; the others go on.
  void RunDue(Clock::time_point now);

  // When the earliest pass is due, or nullopt when nothing is scheduled.
  std::optional<Clock::time_point> NextDue() const;

  // Tickers scheduled.
  std::size_t Size() const { return size_; }

 private:
  // Slots are numbered in milliseconds of Clock.
  using Slot = std::int64_t;
  struct Entry {
    Slot due;
    std::shared_ptr<Ticker> ticker;
  };
  // A power of two, a little over a second: a pause of up to that long
  // lands in a bucket that holds nothing else.
  static constexpr std::size_t kBuckets = 1024;

  std::vector<Entry>& BucketOf(Slot slot) {
    return wheel_[static_cast<std::size_t>(slot) & (kBuckets - 1)];
  }
  // Moves the entries of `bucket` due by `slot` to the end of `due`; an
  // emptied bucket gives its storage back.
  void TakeDue(std::vector<Entry>& bucket, Slot slot, std::vector<Entry>& due);
  void Schedule(std::shared_ptr<Ticker> ticker, Clock::time_point at);
  // Whether `slot` is in this worker's block (every slot is, when nothing
  // is shared).
  bool InOwnBlock(Slot slot) const;
  // Runs one pass and schedules the next, if the ticker asks for one.
  void Run(std::shared_ptr<Ticker> ticker, Clock::time_point now);

  std::vector<std::vector<Entry>> wheel_;
  // Due in a slot whose bucket has already been taken: they run first at the
  // next call, in the order they were scheduled.
  std::vector<Entry> overdue_;
  // The passes of the current call; kept to keep its capacity.
  std::vector<Entry> batch_;
  // Room a bucket makes when it gets its first entry: the passes of one
  // call mostly go on to one bucket together. Only the buckets that hold
  // entries hold memory, each about as much as its entries take.
  std::size_t first_room_ = 1;
  Slot taken_through_ = 0;  // the last slot whose bucket has been taken
  std::size_t size_ = 0;
  // The share of the slots: this worker's block of `holders_` in each
  // `period_` slots; a period of 0 shares nothing.
  std::size_t index_ = 0;
  std::size_t holders_ = 1;
  Slot period_ = 0;
};

}  // namespace keldane
