#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// The server's configuration is the process environment alone. These helpers
// read one variable at the moment the caller needs it; none caches a value.

// Parses the text of an integer setting: optional white space, one optional
// "+" or "-", decimal digits, optional white space, and a value that fits a
// signed 32-bit integer. Anything else gives nullopt.
std::optional<std::int32_t> ParseInt32Setting(std::string_view text);

// The integer variable `name`, or `fallback` when it is unset or does not
// parse. A bad value is not reported.
std::int32_t IntSetting(const char* name, std::int32_t fallback);

// The integer variable `name` when it is at least 1; `fallback` when it is
// unset, does not parse, or is below 1. For counts and durations where 0 or
// less means nothing useful.
std::int32_t PositiveIntSetting(const char* name, std::int32_t fallback);

// The text variable `name` exactly as set (the empty text included), or
// nullopt when it is not set at all.
std::optional<std::string> TextSetting(const char* name);

}  // namespace keldane
