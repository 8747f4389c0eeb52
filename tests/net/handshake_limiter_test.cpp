#include "net/handshake_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace keldane {
namespace {

using namespace std::chrono_literals;

// A limiter of three handshakes a second, counting IPv4 sources by /24 and
// IPv6 ones by /64, on a clock the test moves by hand.
class HandshakeLimiterTest : public ::testing::Test {
 protected:
  int AdmitMany(const std::string& address, int count) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) admitted += limiter_.Admit(address, now_) ? 1 : 0;
    return admitted;
  }

  HandshakeLimiter limiter_{3, 24, 64};
  HandshakeLimiter::Clock::time_point now_{};
};

TEST_F(HandshakeLimiterTest, AdmitsTheRateInAWindowAndAgainInTheNext) {
  EXPECT_EQ(AdmitMany("10.0.0.1", 5), 3);
  now_ += 999ms;
  EXPECT_EQ(AdmitMany("10.0.0.1", 1), 0);  // the same window
  now_ += 1ms;
  EXPECT_EQ(AdmitMany("10.0.0.1", 5), 3);
}

TEST_F(HandshakeLimiterTest, CountsASourceByItsBlock) {
  EXPECT_EQ(AdmitMany("10.0.0.1", 2), 2);
  EXPECT_EQ(AdmitMany("10.0.0.200", 2), 1);  // the same /24
  EXPECT_EQ(AdmitMany("10.0.1.1", 3), 3);    // another
  EXPECT_EQ(AdmitMany("2001:db8::1", 2), 2);
  EXPECT_EQ(AdmitMany("2001:db8::ffff:1", 2), 1);  // the same /64
}

TEST_F(HandshakeLimiterTest, ForgetsTheSourcesWhoseWindowHasEnded) {
  AdmitMany("10.0.0.1", 1);
  AdmitMany("10.0.1.1", 1);
  EXPECT_EQ(limiter_.SourceCount(), 2u);
  now_ += 1s;
  AdmitMany("10.0.2.1", 1);
  EXPECT_EQ(limiter_.SourceCount(), 1u);
}

}  // namespace
}  // namespace keldane
