/*
 * Checks how SystemAuth judges a presented token against ACCESS_TOKEN. One table varies the
 * presented token while the configured one stays fixed, and another varies the configuration to
 * show which values make every token fail. Separate tests cover how length is counted and when the
 * variable is read.
 */
#include "auth/system_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace keldane {
namespace {

using testing::ScopedEnv;

constexpr const char* kToken = "Tr41n-C0ntr";  // 11 characters

struct TokenCase {
  const char* name;
  std::optional<std::string> presented;
  bool accepted;
};

class ValidateTokensTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ValidateTokensTest, JudgesPresentedToken) {
  ScopedEnv token("ACCESS_TOKEN", kToken);
  const TokenCase& c = GetParam();
  std::optional<std::string_view> presented;
  // The view points into the parameter's own string, reached through the reference `c`, so it
  // stays valid through the call below.
  if (c.presented) presented = *c.presented;
  EXPECT_EQ(SystemAuth::ValidateTokens(presented), c.accepted);
}

// Several wrong tokens keep the right length of eleven, among them the one with a leading blank
// and its last character dropped, so only comparing the content can refuse them. The others are
// too short or too long.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ValidateTokensTest,
    ::testing::Values(TokenCase{"ConfiguredValue", kToken, true},
                      TokenCase{"NoToken", std::nullopt, false}, TokenCase{"Empty", "", false},
                      TokenCase{"TenCharacters", "Tr41n-C0nt", false},
                      TokenCase{"TwelveWithRightPrefix", "Tr41n-C0ntrX", false},
                      TokenCase{"OneDifferentPosition", "Tr41n-C0ntx", false},
                      TokenCase{"FirstPositionDiffers", "xr41n-C0ntr", false},
                      TokenCase{"LetterCaseDiffers", "tr41n-C0ntr", false},
                      TokenCase{"LeadingBlankLastDropped", " Tr41n-C0nt", false},
                      TokenCase{"TrailingBlank", "Tr41n-C0ntr ", false}),
    [](const auto& info) { return info.param.name; });

TEST(ValidateTokens, CountsLengthInUtf16CodeUnits) {
  // "é" is two UTF-8 bytes but one UTF-16 unit: twelve bytes, eleven units.
  ScopedEnv accented("ACCESS_TOKEN", "caf\u00e9-tokens");
  EXPECT_TRUE(SystemAuth::IsTokenConfigured());
  EXPECT_TRUE(SystemAuth::ValidateTokens("caf\u00e9-tokens"));

  // Eleven bytes but only ten units: not a usable token.
  ScopedEnv ten_units("ACCESS_TOKEN", "caf\u00e9-token");
  // The same text is configured and presented, so the refusal comes from the length and not from a
  // mismatch.
  EXPECT_FALSE(SystemAuth::IsTokenConfigured());
  EXPECT_FALSE(SystemAuth::ValidateTokens("caf\u00e9-token"));

  // A character above U+FFFF takes two units.
  ScopedEnv emoji("ACCESS_TOKEN", "\U0001F686train-ctl");
  // Two units for the emoji and nine for the rest make eleven, though the text has ten characters
  // and thirteen bytes.
  EXPECT_TRUE(SystemAuth::ValidateTokens("\U0001F686train-ctl"));
}

struct ConfigCase {
  const char* name;
  std::optional<std::string> configured;
};

class UnusableTokenTest : public ::testing::TestWithParam<ConfigCase> {};

// An unusable configuration must refuse even a token equal to it; otherwise an empty ACCESS_TOKEN
// would let an empty token in.
TEST_P(UnusableTokenTest, RefusesEveryToken) {
  ScopedEnv token("ACCESS_TOKEN", GetParam().configured);
  EXPECT_FALSE(SystemAuth::IsTokenConfigured());
  EXPECT_FALSE(SystemAuth::ValidateTokens(kToken));
  EXPECT_FALSE(SystemAuth::ValidateTokens(""));
  EXPECT_FALSE(SystemAuth::ValidateTokens(std::nullopt));
  if (GetParam().configured) {
    EXPECT_FALSE(SystemAuth::ValidateTokens(*GetParam().configured));
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, UnusableTokenTest,
                         ::testing::Values(ConfigCase{"Unset", std::nullopt},
                                           ConfigCase{"Empty", ""}, ConfigCase{"TooShort", "short"},
                                           ConfigCase{"TooLong", "much-too-long-token"}),
                         [](const auto& info) { return info.param.name; });

// The second value also has eleven characters, so the old token fails because it no longer
// matches, not because the configuration is unusable.
TEST(ValidateTokens, ReadsTheVariableAtEveryCall) {
  ScopedEnv first("ACCESS_TOKEN", kToken);
  EXPECT_TRUE(SystemAuth::ValidateTokens(kToken));
  ScopedEnv second("ACCESS_TOKEN", "other-token");
  EXPECT_FALSE(SystemAuth::ValidateTokens(kToken));
  EXPECT_TRUE(SystemAuth::ValidateTokens("other-token"));
}

}  // namespace
}  // namespace keldane
