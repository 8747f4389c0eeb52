/*
 * Checks CredentialsAccepted against a table of logins. For each row the test sets ACCESS_USER as
 * the row says and ACCESS_TOKEN to one fixed value, then compares the verdict with the expected
 * one.
 */
#include "auth/credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace keldane {
namespace {

using testing::ScopedEnv;

// Eleven characters, the length a configured token must have to be usable at all.
constexpr const char* kToken = "0123456789a";

AuthPacket Login(std::optional<std::string> user, std::optional<std::string> token) {
  AuthPacket auth;
  auth.Username = std::move(user);
  auth.Password = std::move(token);
  return auth;
}

// An absent configured_user leaves ACCESS_USER unset, which differs from an empty one; an absent
// login stands for a missing record.
struct CredentialsCase {
  const char* name;
  std::optional<std::string> configured_user;
  std::optional<AuthPacket> login;
  bool accepted;
};

class CredentialsAcceptedTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsAcceptedTest, ChecksRecordThenUserThenToken) {
  ScopedEnv user("ACCESS_USER", GetParam().configured_user);
  ScopedEnv token("ACCESS_TOKEN", kToken);
  EXPECT_EQ(CredentialsAccepted(GetParam().login), GetParam().accepted);
}

// A null user name counts as the empty name: it is accepted when ACCESS_USER is empty but refused
// when it is unset. The byte FF in the configured name is not valid UTF-8 and compares as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Logins, CredentialsAcceptedTest,
    ::testing::Values(
        CredentialsCase{"Correct", "op", Login("op", kToken), true},
        CredentialsCase{"NoRecord", "op", std::nullopt, false},
        CredentialsCase{"WrongUser", "op", Login("oq", kToken), false},
        CredentialsCase{"UserCaseDiffers", "op", Login("OP", kToken), false},
        CredentialsCase{"UserWithBlank", "op", Login("op ", kToken), false},
        CredentialsCase{"WrongToken", "op", Login("op", "0123456789b"), false},
        CredentialsCase{"NullUserMatchesEmptyName", "", Login(std::nullopt, kToken), true},
        CredentialsCase{"NullToken", "op", Login("op", std::nullopt), false},
        CredentialsCase{"UndecodableUserByteReadsAsReplacement", "op\xFF",
                        Login("op\uFFFD", kToken), true},
        CredentialsCase{"UserUnsetRefusesEmptyName", std::nullopt, Login("", kToken), false},
        CredentialsCase{"UserUnsetRefusesNullName", std::nullopt, Login(std::nullopt, kToken),
                        false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane
