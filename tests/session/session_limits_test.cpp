/*
 * Checks how the session limits are read from the environment. Each table case gives one text to
 * all five variables at once and compares every field, so a single row covers the same rule for
 * each limit. A last test ties the defaults to actual numbers.
 */
#include "session/session_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

struct LimitsCase {
  const char* name;
  std::optional<std::string> value;  // given to every variable
  SessionLimits expected;
};

class SessionLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(SessionLimitsTest, EachIsReadFromItsVariableWithItsFloor) {
  // The overrides are named objects because each lasts only as long as its ScopedEnv; all five
  // must be alive when FromEnvironment runs.
  ScopedEnv login("LOGIN_TIMEOUT", GetParam().value);
  ScopedEnv rate("REQUEST_RATE", GetParam().value);
  ScopedEnv burst("REQUEST_BURST", GetParam().value);
  ScopedEnv write("WRITE_TIMEOUT", GetParam().value);
  ScopedEnv pending("MAX_PENDING_CHANGES", GetParam().value);
  const SessionLimits limits = SessionLimits::FromEnvironment();
  const SessionLimits& expected = GetParam().expected;
  EXPECT_EQ(limits.login_timeout, expected.login_timeout);
  EXPECT_EQ(limits.request_rate, expected.request_rate);
  EXPECT_EQ(limits.request_burst, expected.request_burst);
  EXPECT_EQ(limits.write_timeout, expected.write_timeout);
  EXPECT_EQ(limits.max_pending_changes, expected.max_pending_changes);
}

// The empty initialiser takes the struct's own member defaults.
constexpr SessionLimits kDefaults{};
// Seven differs from all the defaults, so a variable that was not read would show. The text for
// this case is " 7 ", so blanks around a number are accepted.
constexpr SessionLimits kAllSeven{.login_timeout = 7s,
                                  .request_rate = 7,
                                  .request_burst = 7,
                                  .write_timeout = 7s,
                                  .max_pending_changes = 7};

// None of them means anything at 0 or below, nor as text: the default holds.
INSTANTIATE_TEST_SUITE_P(Values, SessionLimitsTest,
                         ::testing::Values(LimitsCase{"Unset", std::nullopt, kDefaults},
                                           LimitsCase{"Seven", " 7 ", kAllSeven},
                                           LimitsCase{"Zero", "0", kDefaults},
                                           LimitsCase{"Negative", "-3", kDefaults},
                                           LimitsCase{"Text", "many", kDefaults}),
                         [](const auto& info) { return info.param.name; });

// The table compares against kDefaults itself and would still pass if a default changed; the
// literal numbers here would not.
TEST(SessionLimits, DefaultsAreTheSettingsDefaults) {
  EXPECT_EQ(kDefaults.login_timeout, 10s);
  EXPECT_EQ(kDefaults.request_rate, 200);
  EXPECT_EQ(kDefaults.request_burst, 300);
  EXPECT_EQ(kDefaults.write_timeout, 30s);
  EXPECT_EQ(kDefaults.max_pending_changes, 256);
}

}  // namespace
}  // namespace keldane
