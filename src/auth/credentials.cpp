#include "auth/credentials.h"

#include <string>

#include "auth/system_auth.h"
#include "config/settings.h"
#include "log/logger.h"
#include "text/unicode.h"

namespace keldane {

bool CredentialsAccepted(const std::optional<AuthPacket>& auth) {
  if (!auth) return false;
  // Both names are compared as decoded text, as the token is: a byte that is
  // not UTF-8 in ACCESS_USER reads as U+FFFD, like one sent by a client.
  std::optional<std::string> operator_name = TextSetting("ACCESS_USER");
  if (!operator_name || ToUtf16(auth->Username.value_or("")) != ToUtf16(*operator_name)) {
    return false;
  }
  return SystemAuth::ValidateTokens(auth->Password.value_or(""));
}

void WarnIfNoLoginCanSucceed() {
  std::string missing;
  if (!TextSetting("ACCESS_USER")) missing = "ACCESS_USER is not set";
  if (!SystemAuth::IsTokenConfigured()) {
    if (!missing.empty()) missing += " and ";
    missing += TextSetting("ACCESS_TOKEN") ? "ACCESS_TOKEN is not 11 characters long"
                                           : "ACCESS_TOKEN is not set";
  }
  if (!missing.empty()) {
    Logger::LogWarn("[Auth] No login can succeed: " + missing + ".");
  }
}

}  // namespace keldane
