#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_error.h"
#include "tls_options.h"

namespace keldane::client {

// The tools of keldane-client, one per subcommand.
enum class Tool { Shell, Map, State, Set, Probe, Send };

// The command line of keldane-client. The token is never taken from the
// command line, where `ps` would show it: only the name of the environment
// variable that holds it.
struct ClientOptions {
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 1337;
  std::string User;  // --user, or else ACCESS_USER
  std::string TokenVariable = "ACCESS_TOKEN";
  double TimeoutSeconds = 5;  // connecting, the login reply, each snapshot
  TlsOptions Tls;             // --tls, --ca, --server-name
  Tool Run = Tool::Shell;
  std::int32_t SwitchId = 0;          // set
  bool Diverging = false;             // set
  std::optional<double> WaitSeconds;  // set --wait
  bool NoLogin = false;               // send --no-login
  int Columns = 80;                   // map, when output is not a terminal
  int Rows = 24;                      // map, when output is not a terminal

  bool operator==(const ClientOptions&) const = default;
};

// What the command line asks for: options to run with, or (after --help or a
// usage error) text to print and the exit status to end with.
struct CommandLine {
  std::optional<ClientOptions> Options;
  ExitCode Status = ExitCode::kOk;
  std::string Help;   // for standard output
  std::string Error;  // one line for standard error
};

// Parses the arguments after the program name. --user falls back to the
// environment's ACCESS_USER and is required unless `send --no-login`; --ca
// and --server-name need --tls.
CommandLine ParseCommandLine(std::span<const std::string_view> arguments);

}  // namespace keldane::client
