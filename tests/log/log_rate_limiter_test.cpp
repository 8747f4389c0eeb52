#include "log/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace keldane {
namespace {

using namespace std::chrono_literals;
using Report = std::vector<std::pair<std::string, std::uint64_t>>;

// A limiter of three lines a second on a clock the test moves by hand.
class LogRateLimiterTest : public ::testing::Test {
 protected:
  int AdmitMany(std::string_view source, int count) {
    int admitted = 0;
    for (int i = 0; i < count; ++i)
      admitted += limiter_.Admit(LogSource::Address(source), now_) ? 1 : 0;
    return admitted;
  }
  Report Take() {
    Report report = limiter_.TakeSuppressed(now_);
    std::sort(report.begin(), report.end());
    return report;
  }

  LogRateLimiter limiter_{3};
  LogRateLimiter::Clock::time_point now_{};
};

TEST_F(LogRateLimiterTest, LetsABurstThroughThenCountsTheRest) {
  EXPECT_EQ(AdmitMany("10.0.0.1", 10), 3);
  EXPECT_EQ(Take(), (Report{{"10.0.0.1", 7}}));
  EXPECT_EQ(Take(), Report{});  // reported once
}

TEST_F(LogRateLimiterTest, EachSourceHasItsOwnBudget) {
  EXPECT_EQ(AdmitMany("10.0.0.1", 5), 3);
  EXPECT_EQ(AdmitMany("session a", 3), 3);
  EXPECT_EQ(AdmitMany("10.0.0.2", 4), 3);
  EXPECT_EQ(Take(), (Report{{"10.0.0.1", 2}, {"10.0.0.2", 1}}));
}

TEST_F(LogRateLimiterTest, ANewWindowStartsAfterASecond) {
  EXPECT_EQ(AdmitMany("s", 5), 3);
  now_ += 999ms;
  EXPECT_EQ(AdmitMany("s", 1), 0);
  now_ += 1ms;
  EXPECT_EQ(AdmitMany("s", 5), 3);
  EXPECT_EQ(Take(), (Report{{"s", 5}}));
}

// A flood costs the log the burst and one report a second, however long it
// lasts.
TEST_F(LogRateLimiterTest, AFloodYieldsABurstAndOneReportPerSecond) {
  int written = 0;
  int reports = 0;
  for (int second = 0; second < 10; ++second) {
    for (int tenth = 0; tenth < 10; ++tenth) {
      written += AdmitMany("flood", 1000);
      now_ += 100ms;
    }
    reports += static_cast<int>(Take().size());
  }
  EXPECT_EQ(written, 3 * 10);
  EXPECT_EQ(reports, 10);
}

TEST_F(LogRateLimiterTest, ForgetsQuietSourcesOnlyAfterTheirWindow) {
  AdmitMany("quiet", 1);
  AdmitMany("loud", 4);
  EXPECT_EQ(Take(), (Report{{"loud", 1}}));
  EXPECT_EQ(limiter_.SourceCount(), 2u);  // both still inside their window
  now_ += 1s;
  EXPECT_EQ(Take(), Report{});
  EXPECT_EQ(limiter_.SourceCount(), 0u);
  // A forgotten source starts afresh.
  EXPECT_EQ(AdmitMany("loud", 3), 3);
}

}  // namespace
}  // namespace keldane
