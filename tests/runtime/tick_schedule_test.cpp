#include "runtime/tick_schedule.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counters.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;
using Clock = TickSchedule::Clock;
using Pause = TickSchedule::Pause;

// A ticker that records when its passes ran, under its name, and asks for
// the same pause each time, for a given number of passes.
class RecordingTicker final : public TickSchedule::Ticker {
 public:
  RecordingTicker(std::string name, std::optional<Pause> pause, std::vector<std::string>& log,
                  int passes = 1000)
      : name_(std::move(name)), pause_(pause), log_(log), passes_left_(passes) {}

  std::optional<Pause> Step(Clock::time_point now) override {
    log_.push_back(
        name_ + "@" +
        std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count()));
    if (--passes_left_ == 0) return std::nullopt;
    return pause_;
  }
  void Failed(std::string_view) override { ADD_FAILURE() << name_ << " failed"; }

 private:
  std::string name_;
  std::optional<Pause> pause_;
  std::vector<std::string>& log_;
  int passes_left_;
};

// A ticker whose pass throws `thrown`, or an int when it is empty; keeps
// what it was told of the failure.
class ThrowingTicker final : public TickSchedule::Ticker {
 public:
  explicit ThrowingTicker(std::string thrown) : thrown_(std::move(thrown)) {}
  std::optional<Pause> Step(Clock::time_point) override {
    if (thrown_.empty()) throw 42;
    throw std::runtime_error(thrown_);
  }
  void Failed(std::string_view what) override { told.emplace_back(what); }

  std::vector<std::string> told;

 private:
  std::string thrown_;
};

// A schedule on a clock that starts at 0 and that the test moves.
class TickScheduleTest : public ::testing::Test {
 protected:
  void Add(const std::string& name, std::optional<Pause> pause, int passes = 1000) {
    schedule_.Add(std::make_shared<RecordingTicker>(name, pause, log_, passes), now_);
  }
  // Moves the clock to `time` (microseconds) and runs what is due.
  std::vector<std::string> RunAt(std::int64_t micros) {
    now_ = Clock::time_point(std::chrono::microseconds(micros));
    log_.clear();
    schedule_.RunDue(now_);
    return log_;
  }

  TickSchedule schedule_;
  Clock::time_point now_{};
  std::vector<std::string> log_;
};

using Passes = std::vector<std::string>;

TEST_F(TickScheduleTest, TheFirstPassRunsAtOnce) {
  Add("a", 50ms);
  EXPECT_EQ(log_, Passes{"a@0"});
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(50ms));
}

TEST_F(TickScheduleTest, TheNextPassIsDueItsPauseAfterThePassRan) {
  Add("a", 50ms);
  EXPECT_EQ(RunAt(49'999), Passes{});
  EXPECT_EQ(RunAt(50'000), Passes{"a@50000"});
}

TEST_F(TickScheduleTest, ALatePassIsNotMadeUp) {
  Add("a", 50ms);
  EXPECT_EQ(RunAt(400'000), Passes{"a@400000"});  // one pass, not eight
  EXPECT_EQ(RunAt(449'999), Passes{});
  EXPECT_EQ(RunAt(450'000), Passes{"a@450000"});
}

// Due times round up to the next millisecond: never early, and every pass
// of one slot runs in one go.
TEST_F(TickScheduleTest, PassesOfOneSlotRunTogetherAndNeverEarly) {
  now_ = Clock::time_point(200us);
  Add("a", 10ms);
  now_ = Clock::time_point(700us);
  Add("b", 10ms);
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(11ms));
  EXPECT_EQ(RunAt(10'999), Passes{});
  EXPECT_EQ(RunAt(11'000), (Passes{"a@11000", "b@11000"}));
}

// A wake-up a fraction of a slot late runs its passes at the slot's start,
// so the ticks keep their period; one a whole slot late or more is not made up.
TEST_F(TickScheduleTest, PassesRunAtTheStartOfTheirSlot) {
  Add("a", 50ms);
  EXPECT_EQ(RunAt(50'700), Passes{"a@50000"});
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(100ms));
  EXPECT_EQ(RunAt(103'400), Passes{"a@103000"});
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(153ms));
}

TEST_F(TickScheduleTest, PassesRunInDueOrderThenInSchedulingOrder) {
  Add("slow", 30ms);
  Add("fast", 10ms);
  Add("also fast", 10ms);
  EXPECT_EQ(RunAt(35'000), (Passes{"fast@35000", "also fast@35000", "slow@35000"}));
}

// Pauses of any length: longer than a second, and a wake-up after a sleep of
// several seconds, still run each pass once and in due order.
TEST_F(TickScheduleTest, LongPausesAndLongSleepsKeepTheOrder) {
  Add("slow", 2500ms);
  Add("late", 1300ms);
  Add("early", 700ms);
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(700ms));
  EXPECT_EQ(RunAt(1'299'000), Passes{"early@1299000"});
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(1300ms));
  EXPECT_EQ(RunAt(1'300'000), Passes{"late@1300000"});
  EXPECT_EQ(RunAt(2'499'000), Passes{"early@2499000"});
  // Due at 2500 (slow), 2600 (late) and 3199 (early).
  EXPECT_EQ(RunAt(9'000'000), (Passes{"slow@9000000", "late@9000000", "early@9000000"}));
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point(9700ms));
}

TEST_F(TickScheduleTest, ATickerWithoutPauseRunsOncePerCall) {
  Add("eager", 0ms);
  EXPECT_EQ(schedule_.NextDue(), Clock::time_point{});
  EXPECT_EQ(RunAt(0), Passes{"eager@0"});
  EXPECT_EQ(RunAt(0), Passes{"eager@0"});
}

TEST_F(TickScheduleTest, ATickerLeavesWhenItAsksToOrFails) {
  Add("twice", 5ms, 2);
  schedule_.Add(std::make_shared<ThrowingTicker>("boom"), now_);
  Add("steady", 5ms);
  EXPECT_EQ(schedule_.Size(), 2u);
  EXPECT_EQ(RunAt(5'000), (Passes{"twice@5000", "steady@5000"}));
  EXPECT_EQ(schedule_.Size(), 1u);
  EXPECT_EQ(RunAt(10'000), Passes{"steady@10000"});
}

// A failing pass is never silent: the ticker is told what was thrown, once,
// and the failure is counted.
TEST_F(TickScheduleTest, AFailedPassIsToldToItsTickerAndCounted) {
  const ServerCounters& counters = ServerMetrics();
  struct Case {
    std::string thrown;
    std::string told;
  };
  const std::vector<Case> cases = {{"boom", "boom"}, {"", "an exception of unknown type"}};
  for (const Case& c : cases) {
    const std::uint64_t failures = counters.tick_failures.Value();
    auto ticker = std::make_shared<ThrowingTicker>(c.thrown);
    schedule_.Add(ticker, now_);
    EXPECT_EQ(ticker->told, std::vector<std::string>{c.told});
    EXPECT_EQ(counters.tick_failures.Value() - failures, 1u);
    EXPECT_EQ(schedule_.Size(), 0u);
  }
}

TEST(TickSchedule, AnEmptyScheduleHasNothingDue) {
  TickSchedule schedule;
  EXPECT_EQ(schedule.NextDue(), std::nullopt);
  schedule.RunDue(Clock::now());
  EXPECT_EQ(schedule.Size(), 0u);
}

// Every pass counts for the metrics, the first (run by Add) included; a pass
// that runs kTickLateAfter or more after it was due counts as late too.
TEST_F(TickScheduleTest, CountsEveryPassAndTheLateOnes) {
  const ServerCounters& counters = ServerMetrics();
  const std::uint64_t passes = counters.tick_passes.Value();
  const std::uint64_t late = counters.tick_passes_late.Value();
  Add("a", 50ms);  // due again at 50 ms
  Add("b", 60ms);  // due again at 60 ms
  EXPECT_EQ(counters.tick_passes.Value() - passes, 2u);

  RunAt(50'000);  // a on time
  RunAt(69'000);  // b 9 ms late: not yet late
  EXPECT_EQ(counters.tick_passes.Value() - passes, 4u);
  EXPECT_EQ(counters.tick_passes_late.Value() - late, 0u);

  RunAt(100'000 + kTickLateAfter.count() * 1000);  // a just late enough
  EXPECT_EQ(counters.tick_passes.Value() - passes, 5u);
  EXPECT_EQ(counters.tick_passes_late.Value() - late, 1u);
}

// Shared slots: a period of 10 ms between two workers, block 0 the slots of
// phase 0 to 4, block 1 those of phase 5 to 9.
class SharedSlotsTest : public TickScheduleTest {
 protected:
  // Every pass from now on to `until_micros`, a call each millisecond.
  Passes RunEachSlotTo(std::int64_t until_micros) {
    Passes passes;
    for (std::int64_t at = 1000; at <= until_micros; at += 1000) {
      for (std::string& pass : RunAt(at)) passes.push_back(std::move(pass));
    }
    return passes;
  }
};

TEST_F(SharedSlotsTest, ATickerWalksIntoItsWorkersBlockOneSlotAPassThenKeepsItsPeriod) {
  schedule_.ShareSlots(1, 2, 10ms);
  Add("a", 10ms);  // at once, at 0: another worker's slot
  EXPECT_EQ(RunEachSlotTo(75'000),
            (Passes{"a@11000", "a@22000", "a@33000", "a@44000", "a@55000", "a@65000", "a@75000"}));
}

TEST_F(SharedSlotsTest, ATickerInItsWorkersBlockIsNeverMoved) {
  schedule_.ShareSlots(0, 2, 10ms);
  Add("a", 10ms);
  EXPECT_EQ(RunEachSlotTo(30'000), (Passes{"a@10000", "a@20000", "a@30000"}));
}

struct UnsharedCase {
  const char* what;
  std::size_t index;
  std::size_t holders;
  Pause period;
};

class UnsharedSlotsTest : public SharedSlotsTest,
                          public ::testing::WithParamInterface<UnsharedCase> {};

TEST_P(UnsharedSlotsTest, EveryPassRunsInTheSlotItFallsDue) {
  schedule_.ShareSlots(GetParam().index, GetParam().holders, GetParam().period);
  Add("a", 10ms);
  EXPECT_EQ(RunEachSlotTo(30'000), (Passes{"a@10000", "a@20000", "a@30000"})) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Shares, UnsharedSlotsTest,
                         ::testing::Values(UnsharedCase{"one holder", 0, 1, 10ms},
                                           UnsharedCase{"blocks shorter than two slots", 1, 2, 3ms},
                                           UnsharedCase{"a worker beyond the holders", 2, 2, 10ms},
                                           UnsharedCase{"no period", 1, 2, 0ms}),
                         [](const ::testing::TestParamInfo<UnsharedCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(SharedSlotsTest, AFullSlotTakesNoMoreFromTheSlotBefore) {
  schedule_.ShareSlots(1, 2, 10ms);
  now_ = Clock::time_point(1ms);
  for (std::size_t i = 0; i < TickSchedule::kSharedSlotPasses; ++i) Add("f", 10ms, 2);
  Add("x", 10ms, 2);  // due at 11 too, where slot 12 is full by now
  EXPECT_EQ(RunAt(11'000), Passes{"x@11000"});
  EXPECT_EQ(RunAt(12'000).size(), TickSchedule::kSharedSlotPasses);
}

}  // namespace
}  // namespace keldane
