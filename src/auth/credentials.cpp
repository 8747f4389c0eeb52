#include "auth/credentials.h"

#include <string>

#include "auth/system_auth.h"
#include "config/settings_table.h"
#include "log/logger.h"
#include "text/unicode.h"

namespace keldane {

bool CredentialsAccepted(const std::optional<std::string>& user,
                         const std::optional<std::string>& token, const SettingsSource& from) {
  // Both names are compared as decoded text, as the token is: a byte that is
  // not UTF-8 in ACCESS_USER reads as U+FFFD, like one sent by a client.
  std::optional<std::string> operator_name = settings::kAccessUser.Read(from);
  if (!operator_name || ToUtf16(user.value_or("")) != ToUtf16(*operator_name)) return false;
  return SystemAuth::ValidateTokens(token.value_or(""), from);
}

void WarnIfNoLoginCanSucceed() {
  std::string missing;
  if (!settings::kAccessUser.Read()) missing = "ACCESS_USER is not set";
  if (!SystemAuth::IsTokenConfigured()) {
    if (!missing.empty()) missing += " and ";
    missing += settings::kAccessToken.Read() ? "ACCESS_TOKEN is not 11 characters long"
                                             : "ACCESS_TOKEN is not set";
  }
  if (!missing.empty()) {
    Logger::LogWarn("[Auth] No login can succeed: " + missing + ".");
  }
}

}  // namespace keldane
