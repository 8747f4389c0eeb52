/*
 * Checks RequestPacer as a token bucket with a rate, a burst and a start time. Take charges one
 * line and returns how long it must wait. The tests pass the time in themselves, so nothing sleeps
 * and the waits can be compared exactly.
 */
#include "net/request_pacer.h"

#include <gtest/gtest.h>

namespace keldane {
namespace {

using namespace std::chrono_literals;
using Clock = RequestPacer::Clock;

TEST(RequestPacer, ABurstGoesThroughThenLinesWaitTheirTurn) {
  const Clock::time_point start{};
  RequestPacer pacer(100, 3, start);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pacer.Take(start), Clock::duration::zero()) << i;
  EXPECT_EQ(pacer.Take(start), Clock::duration(10ms));
}

TEST(RequestPacer, AClientThatWaitsIsHeldToTheRate) {
  RequestPacer pacer(200, 1, Clock::time_point{});
  Clock::time_point now{};
  now += pacer.Take(now);  // the burst
  int lines = 0;
  while (now < Clock::time_point{} + 1s) {
    // Adding the wait moves the clock to when the line may go. At 200 a second that is 5 ms a
    // step, so one second holds about 200 lines.
    now += pacer.Take(now);
    ++lines;
  }
  EXPECT_NEAR(lines, 200, 1);
}

TEST(RequestPacer, AQuietSpellRefillsTheBurstAndNoMore) {
  Clock::time_point now{};
  RequestPacer pacer(10, 5, now);
  for (int i = 0; i < 5; ++i) pacer.Take(now);
  // An hour at 10 a second would earn 36000 lines, but the bucket holds 5.
  now += 1h;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pacer.Take(now), Clock::duration::zero()) << i;
  EXPECT_GT(pacer.Take(now), Clock::duration::zero());
}

TEST(RequestPacer, ALineCountsOnceForEveryKiBItHasBegun) {
  const Clock::time_point start{};
  RequestPacer pacer(100, 200, start);
  EXPECT_EQ(pacer.Take(start, 0), Clock::duration::zero());           // 1
  EXPECT_EQ(pacer.Take(start, 1024), Clock::duration::zero());        // 1
  EXPECT_EQ(pacer.Take(start, 1025), Clock::duration::zero());        // 2
  EXPECT_EQ(pacer.Take(start, 64 * 1024), Clock::duration::zero());   // 64: 68 taken
  EXPECT_EQ(pacer.Take(start, 132 * 1024), Clock::duration::zero());  // 132: the bucket is dry
  // A 64 KiB line now waits for 64 lines' worth of refill: 0.64 s.
  EXPECT_EQ(pacer.Take(start, 64 * 1024), Clock::duration(640ms));
}

}  // namespace
}  // namespace keldane
