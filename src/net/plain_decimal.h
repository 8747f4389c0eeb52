#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace keldane {

// A number in plain decimal, as a PROXY header's port or a CIDR block's
// prefix length is written: digits only, without a sign or a leading zero,
// and at most `highest`; nullopt for anything else. Stateless.
inline std::optional<unsigned> ParsePlainDecimal(std::string_view text, unsigned highest) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > highest) {
    return std::nullopt;
  }
  return value;
}

}  // namespace keldane
