#include "auth/system_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/settings_map.h"

namespace keldane {
namespace {

using testing::ScopedEnv;
using testing::SettingsMap;

constexpr const char* kToken = "Tr41n-C0ntr";  // 11 characters

struct TokenCase {
  const char* name;
  std::optional<std::string> presented;
  bool accepted;
};

class ValidateTokensTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ValidateTokensTest, JudgesPresentedToken) {
  const SettingsMap settings{{"ACCESS_TOKEN", kToken}};
  const TokenCase& c = GetParam();
  std::optional<std::string_view> presented;
  if (c.presented) presented = *c.presented;
  EXPECT_EQ(SystemAuth::ValidateTokens(presented, settings), c.accepted);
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
  SettingsMap settings{{"ACCESS_TOKEN", "caf\u00e9-tokens"}};
  EXPECT_TRUE(SystemAuth::IsTokenConfigured(settings));
  EXPECT_TRUE(SystemAuth::ValidateTokens("caf\u00e9-tokens", settings));

  // Eleven bytes but only ten units: not a usable token.
  settings.Set("ACCESS_TOKEN", "caf\u00e9-token");
  EXPECT_FALSE(SystemAuth::IsTokenConfigured(settings));
  EXPECT_FALSE(SystemAuth::ValidateTokens("caf\u00e9-token", settings));

  // A character above U+FFFF takes two units.
  settings.Set("ACCESS_TOKEN", "\U0001F686train-ctl");
  EXPECT_TRUE(SystemAuth::ValidateTokens("\U0001F686train-ctl", settings));
}

struct ConfigCase {
  const char* name;
  std::optional<std::string> configured;
};

class UnusableTokenTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(UnusableTokenTest, RefusesEveryToken) {
  SettingsMap settings;
  settings.Set("ACCESS_TOKEN", GetParam().configured);
  EXPECT_FALSE(SystemAuth::IsTokenConfigured(settings));
  EXPECT_FALSE(SystemAuth::ValidateTokens(kToken, settings));
  EXPECT_FALSE(SystemAuth::ValidateTokens("", settings));
  EXPECT_FALSE(SystemAuth::ValidateTokens(std::nullopt, settings));
  if (GetParam().configured) {
    EXPECT_FALSE(SystemAuth::ValidateTokens(*GetParam().configured, settings));
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, UnusableTokenTest,
                         ::testing::Values(ConfigCase{"Unset", std::nullopt},
                                           ConfigCase{"Empty", ""}, ConfigCase{"TooShort", "short"},
                                           ConfigCase{"TooLong", "much-too-long-token"}),
                         [](const auto& info) { return info.param.name; });

// By default the token is the process environment's, as it stands at the call.
TEST(ValidateTokens, ReadsTheVariableAtEveryCall) {
  ScopedEnv first("ACCESS_TOKEN", kToken);
  EXPECT_TRUE(SystemAuth::ValidateTokens(kToken));
  ScopedEnv second("ACCESS_TOKEN", "other-token");
  EXPECT_FALSE(SystemAuth::ValidateTokens(kToken));
  EXPECT_TRUE(SystemAuth::ValidateTokens("other-token"));
}

}  // namespace
}  // namespace keldane
