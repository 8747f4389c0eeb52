#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keldane::client {

// The command line of keldane-client. The token is never taken from the
// command line, where `ps` would show it: only the name of the environment
// variable that holds it.
struct ClientOptions {
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 1337;
  std::string User;
  std::string TokenVariable = "ACCESS_TOKEN";
  bool ShowHelp = false;

  bool operator==(const ClientOptions&) const = default;
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after "=" (`--port 1337`, `--port=1337`). Throws
// std::invalid_argument saying what is wrong: an unknown option, a missing or
// bad value, or no --user (unless --help was given).
ClientOptions ParseOptions(std::span<const std::string_view> arguments);

// The usage text printed for --help and after a usage error.
std::string UsageText(std::string_view program);

}  // namespace keldane::client
