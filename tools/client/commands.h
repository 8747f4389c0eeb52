#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldane::client {

// What one operator command asks for.
enum class CommandKind { Update, Switch, Watch, Help, Quit };

inline constexpr int kDefaultWatchSeconds = 10;
// A watch is bounded, so a forgotten one cannot keep the session busy.
inline constexpr int kMaxWatchSeconds = 60;

// One parsed command line.
struct Command {
  CommandKind Kind = CommandKind::Help;
  std::int32_t SwitchId = 0;                // Switch only
  bool Diverging = false;                   // Switch only
  int WatchSeconds = kDefaultWatchSeconds;  // Watch only

  bool operator==(const Command&) const = default;
};

// Parses one line typed by the operator. Words are separated by blanks and
// command words and positions are case-insensitive:
//   update | switch <id> <diverging|straight> | watch [seconds] | help | quit
// ("exit" is quit). Returns nullopt for a blank line. Throws
// std::invalid_argument with a message for the operator otherwise.
std::optional<Command> ParseCommand(std::string_view line);

// The command summary printed by `help`.
std::string CommandHelp();

}  // namespace keldane::client
