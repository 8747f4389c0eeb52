#include "runtime/worker_spread.h"

#include <gtest/gtest.h>

#include <chrono>

namespace keldane {
namespace {

using namespace std::chrono_literals;
using Clock = WorkerSpread::Clock;

const Clock::time_point kStart = Clock::time_point(100s);

struct SpreadCase {
  const char* what;
  std::chrono::nanoseconds cpu_in_a_second;  // the workers' CPU time over one second
  std::size_t awake;                         // of a pool of eight
};

class WorkerSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(WorkerSpreadTest, WakesAsManyWorkersAsTheWorkNeedsAtNineTenthsBusy) {
  WorkerSpread spread(8);
  spread.Sample(kStart, 5s);
  spread.Sample(kStart + 1s, 5s + GetParam().cpu_in_a_second);
  EXPECT_EQ(spread.Awake(), GetParam().awake) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Work, WorkerSpreadTest,
                         ::testing::Values(SpreadCase{"no work", 0ns, 1},
                                           SpreadCase{"a little", 200ms, 1},
                                           SpreadCase{"nine tenths of a worker", 900ms, 1},
                                           SpreadCase{"just over", 901ms, 2},
                                           SpreadCase{"one worker busy all the time", 1s, 2},
                                           SpreadCase{"three and a bit", 3100ms, 4},
                                           SpreadCase{"more than the pool", 20s, 8}),
                         [](const ::testing::TestParamInfo<SpreadCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(WorkerSpread, StartsWithOneAndTheFirstSampleOnlyStartsTheCount) {
  WorkerSpread spread(8);
  EXPECT_EQ(spread.Awake(), 1u);
  EXPECT_TRUE(spread.Due(kStart));
  spread.Sample(kStart, 1000s);  // however much the workers did before
  EXPECT_EQ(spread.Awake(), 1u);
}

TEST(WorkerSpread, SamplesOnceAWindowAtMost) {
  WorkerSpread spread(8);
  spread.Sample(kStart, 0s);
  EXPECT_FALSE(spread.Due(kStart + WorkerSpread::kWindow - 1ms));
  EXPECT_TRUE(spread.Due(kStart + WorkerSpread::kWindow));
}

TEST(WorkerSpread, FollowsTheWorkDownAsWellAsUp) {
  WorkerSpread spread(8);
  spread.Sample(kStart, 0s);
  spread.Sample(kStart + 1s, 7s);
  EXPECT_EQ(spread.Awake(), 8u);
  spread.Sample(kStart + 2s, 7s + 300ms);
  EXPECT_EQ(spread.Awake(), 1u);
}

TEST(WorkerSpread, APoolOfOneStaysAtOne) {
  WorkerSpread spread(1);
  spread.Sample(kStart, 0s);
  spread.Sample(kStart + 1s, 1s);
  EXPECT_EQ(spread.Awake(), 1u);
}

TEST(WorkerSpread, ASampleAtTheSameInstantChangesNothing) {
  WorkerSpread spread(8);
  spread.Sample(kStart, 0s);
  spread.Sample(kStart + 1s, 3s);
  spread.Sample(kStart + 1s, 9s);
  EXPECT_EQ(spread.Awake(), 4u);
}

TEST(WorkerSpread, WakesOneWorkerAtLeastForEachThousandConnectionsNotLoggedIn) {
  WorkerSpread spread(8);
  spread.Sample(kStart, 0s);
  spread.Sample(kStart + 1s, 2s);  // the work alone: three workers
  EXPECT_EQ(spread.AwakeFor(0), 3u);
  EXPECT_EQ(spread.AwakeFor(2999), 3u);
  EXPECT_EQ(spread.AwakeFor(3000), 4u);
  EXPECT_EQ(spread.AwakeFor(7999), 8u);
  EXPECT_EQ(spread.AwakeFor(100000), 8u);  // the pool at most
}

}  // namespace
}  // namespace keldane
