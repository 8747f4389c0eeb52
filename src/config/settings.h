#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// The server's configuration is the process environment alone. Each variable
// is described once, in settings_table.h; these types read one variable at
// the moment the caller asks, and none caches a value.

// Parses the text of an integer setting: optional white space, one optional
// "+" or "-", decimal digits, optional white space, and a value that fits a
// signed 32-bit integer. Anything else gives nullopt.
std::optional<std::int32_t> ParseInt32Setting(std::string_view text);

// An integer variable: its name, its default, and the lowest value that
// counts. Unset, a text that does not parse, or a value below the floor all
// give the default, silently.
struct IntSetting {
  const char* name;
  std::int32_t fallback;
  std::int32_t floor = std::numeric_limits<std::int32_t>::min();

  // The value now.
  std::int32_t Read() const;
};

// A text variable, taken exactly as set (the empty text included).
struct TextSetting {
  const char* name;

  // The value now, or nullopt when the variable is not set at all.
  std::optional<std::string> Read() const;
};

}  // namespace keldane
