#include "session/session_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

TEST(SessionLimits, UnsetGivesTheDefaults) {
  ScopedEnv login("LOGIN_TIMEOUT", std::nullopt);
  ScopedEnv rate("REQUEST_RATE", std::nullopt);
  ScopedEnv burst("REQUEST_BURST", std::nullopt);
  ScopedEnv write("WRITE_TIMEOUT", std::nullopt);
  ScopedEnv pending("MAX_PENDING_CHANGES", std::nullopt);
  const SessionLimits limits = SessionLimits::FromEnvironment();
  EXPECT_EQ(limits.login_timeout, 10s);
  EXPECT_EQ(limits.request_rate, 200);
  EXPECT_EQ(limits.request_burst, 300);
  EXPECT_EQ(limits.write_timeout, 30s);
  EXPECT_EQ(limits.max_pending_changes, 256);
}

TEST(SessionLimits, EachIsReadFromItsVariable) {
  ScopedEnv login("LOGIN_TIMEOUT", "3");
  ScopedEnv rate("REQUEST_RATE", "4");
  ScopedEnv burst("REQUEST_BURST", "5");
  ScopedEnv write("WRITE_TIMEOUT", "6");
  ScopedEnv pending("MAX_PENDING_CHANGES", " 7 ");
  const SessionLimits limits = SessionLimits::FromEnvironment();
  EXPECT_EQ(limits.login_timeout, 3s);
  EXPECT_EQ(limits.request_rate, 4);
  EXPECT_EQ(limits.request_burst, 5);
  EXPECT_EQ(limits.write_timeout, 6s);
  EXPECT_EQ(limits.max_pending_changes, 7);
}

// None of them means anything at 0 or below, nor as text: the default holds.
TEST(SessionLimits, ZeroNegativeOrTextGiveTheDefault) {
  for (const char* value : {"0", "-3", "many"}) {
    ScopedEnv login("LOGIN_TIMEOUT", value);
    ScopedEnv pending("MAX_PENDING_CHANGES", value);
    const SessionLimits limits = SessionLimits::FromEnvironment();
    EXPECT_EQ(limits.login_timeout, 10s) << value;
    EXPECT_EQ(limits.max_pending_changes, 256) << value;
  }
}

}  // namespace
}  // namespace keldane
