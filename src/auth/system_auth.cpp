#include "auth/system_auth.h"

#include <string>

#include "config/settings_table.h"
#include "text/unicode.h"

namespace keldane {
namespace {

std::optional<std::u16string> ConfiguredToken(const SettingsSource& from) {
  std::optional<std::string> value = settings::kAccessToken.Read(from);
  if (!value) return std::nullopt;
  std::u16string units = ToUtf16(*value);
  if (units.size() != SystemAuth::kTokenLength) return std::nullopt;
  return units;
}

}  // namespace

bool SystemAuth::ValidateTokens(std::optional<std::string_view> token, const SettingsSource& from) {
  if (!token || token->empty()) return false;
  std::u16string presented = ToUtf16(*token);
  if (presented.size() != kTokenLength) return false;
  std::optional<std::u16string> expected = ConfiguredToken(from);
  if (!expected) return false;

  // Accumulate the differences of every position instead of stopping at the
  // first mismatch.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kTokenLength; ++i) {
    difference |= static_cast<unsigned>(presented[i] ^ (*expected)[i]);
  }
  return difference == 0;
}

bool SystemAuth::IsTokenConfigured(const SettingsSource& from) {
  return ConfiguredToken(from).has_value();
}

}  // namespace keldane
