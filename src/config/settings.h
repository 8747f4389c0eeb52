#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// The server's configuration is the process environment alone. Each variable
// is one row in settings_table.h; the types here describe a row and read its
// variable at the moment the caller asks, and none caches a value.

// Where settings are read from: the process environment in the server. The
// parts that read a setting after start-up (per session or per request) take
// one, so that a test can give them values of its own.
class SettingsSource {
 public:
  // The text of variable `name` now, or null when it is not set at all; as
  // getenv's, valid until the variable next changes.
  virtual const char* Find(const char* name) const = 0;

 protected:
  // Sources are not owned through this interface.
  ~SettingsSource() = default;
};

// The process environment, read anew at every call: the server's settings.
class EnvironmentSource final : public SettingsSource {
 public:
  const char* Find(const char* name) const override;
};

inline constexpr EnvironmentSource kProcessEnvironment;

// Parses the text of an integer setting: optional white space, one optional
// "+" or "-", decimal digits, optional white space, and a value that fits a
// signed 32-bit integer. Anything else gives nullopt.
std::optional<std::int32_t> ParseInt32Setting(std::string_view text);

// When the server reads a setting.
enum class ReadAt {
  kStartUp,
  kStartUpAndSighup,
  kFirstLogLine,
  kEveryLogin,
  kSessionStart,
  kEverySwitchRequest,
  kEveryFlagPacket,
};

// The words of the configuration table for `when` ("once, at start-up").
const char* ReadAtText(ReadAt when);

// An integer variable: its name, its default, the lowest value that counts,
// when it is read and what it means. Unset, a text that does not parse, or a
// value below the floor all give the default, silently.
struct IntSetting {
  const char* name;
  std::int32_t fallback;
  std::int32_t floor = std::numeric_limits<std::int32_t>::min();
  ReadAt read = ReadAt::kStartUp;
  const char* meaning = "";

  // The value now.
  std::int32_t Read(const SettingsSource& from = kProcessEnvironment) const;
};

// A text variable, taken exactly as set (the empty text included): its name,
// the value it has when unset (if any), when it is read and what it means.
struct TextSetting {
  const char* name;
  // The value when the variable is not set; nullptr for none.
  const char* fallback = nullptr;
  // What holds when the variable is not set and there is no fallback.
  const char* unset = "unset";
  ReadAt read = ReadAt::kStartUp;
  const char* meaning = "";

  // The value now: the fallback when the variable is not set at all, or
  // nullopt when there is none.
  std::optional<std::string> Read(const SettingsSource& from = kProcessEnvironment) const;
};

}  // namespace keldane
