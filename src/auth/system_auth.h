#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/settings.h"

namespace keldane {

// Judges the access token an operator presents at login against the one
// configured in ACCESS_TOKEN. Stateless; safe to call from any thread.
class SystemAuth {
 public:
  // Length of a valid token, counted in UTF-16 code units.
  static constexpr std::size_t kTokenLength = 11;

  // True when `token` equals ACCESS_TOKEN exactly: same 11 UTF-16 code units,
  // no trimming, case significant. False for no token, for a token of any
  // other length, and for every token while ACCESS_TOKEN is unset or is not
  // 11 units long. The variable is read at every call, from `from`. All 11 positions are
  // compared whatever their content, so the time taken does not tell how
  // many leading characters were right. Writes no log line.
  static bool ValidateTokens(std::optional<std::string_view> token,
                             const SettingsSource& from = kProcessEnvironment);

  // Whether ACCESS_TOKEN is set to a value that a token can match.
  static bool IsTokenConfigured(const SettingsSource& from = kProcessEnvironment);
};

}  // namespace keldane
