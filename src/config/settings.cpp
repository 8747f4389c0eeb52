#include "config/settings.h"

#include <cstdlib>

namespace keldane {
namespace {

// White space as the integer rule allows it: tab, line feed, vertical tab,
// form feed, carriage return and blank.
bool IsSettingSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

const char* EnvironmentSource::Find(const char* name) const { return std::getenv(name); }

std::optional<std::int32_t> ParseInt32Setting(std::string_view text) {
  while (!text.empty() && IsSettingSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSettingSpace(text.back())) text.remove_suffix(1);

  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }

  // Digits only from here; accumulate the magnitude in 64 bits with a cap so
  // that any number of leading zeros still parses.
  std::int64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

const char* ReadAtText(ReadAt when) {
  switch (when) {
    case ReadAt::kStartUp:
      return "once, at start-up";
    case ReadAt::kStartUpAndSighup:
      return "at start-up and on SIGHUP";
    case ReadAt::kFirstLogLine:
      return "once, at the first log line";
    case ReadAt::kEveryLogin:
      return "at every login";
    case ReadAt::kSessionStart:
      return "when a session starts";
    case ReadAt::kEverySwitchRequest:
      return "at every switch request";
    case ReadAt::kEveryFlagPacket:
      return "whenever a flag packet is built";
  }
  return "";
}

std::int32_t IntSetting::Read(const SettingsSource& from) const {
  const char* text = from.Find(name);
  if (text == nullptr) return fallback;
  const std::int32_t value = ParseInt32Setting(text).value_or(fallback);
  return value < floor ? fallback : value;
}

std::optional<std::string> TextSetting::Read(const SettingsSource& from) const {
  if (const char* value = from.Find(name)) return std::string(value);
  if (fallback != nullptr) return std::string(fallback);
  return std::nullopt;
}

}  // namespace keldane
