#include "auth/credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/settings_map.h"

namespace keldane {
namespace {

using testing::SettingsMap;

// Eleven characters, the length a configured token must have to be usable at all.
constexpr const char* kToken = "0123456789a";

// A login that carries no record at all is refused before its credentials
// are looked at (the end-to-end login tests send one).
struct CredentialsCase {
  const char* name;
  std::optional<std::string> configured_user;
  std::optional<std::string> user;
  std::optional<std::string> token;
  bool accepted;
};

class CredentialsAcceptedTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsAcceptedTest, ChecksUserThenToken) {
  SettingsMap settings{{"ACCESS_TOKEN", kToken}};
  settings.Set("ACCESS_USER", GetParam().configured_user);
  EXPECT_EQ(CredentialsAccepted(GetParam().user, GetParam().token, settings), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, CredentialsAcceptedTest,
    ::testing::Values(CredentialsCase{"Correct", "op", "op", kToken, true},
                      CredentialsCase{"WrongUser", "op", "oq", kToken, false},
                      CredentialsCase{"UserCaseDiffers", "op", "OP", kToken, false},
                      CredentialsCase{"UserWithBlank", "op", "op ", kToken, false},
                      CredentialsCase{"WrongToken", "op", "op", "0123456789b", false},
                      CredentialsCase{"NullUserMatchesEmptyName", "", std::nullopt, kToken, true},
                      CredentialsCase{"NullToken", "op", "op", std::nullopt, false},
                      CredentialsCase{"UndecodableUserByteReadsAsReplacement", "op\xFF", "op\uFFFD",
                                      kToken, true},
                      CredentialsCase{"UserUnsetRefusesEmptyName", std::nullopt, "", kToken, false},
                      CredentialsCase{"UserUnsetRefusesNullName", std::nullopt, std::nullopt,
                                      kToken, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane
