// keldane-client's command line, read with CLI11.
#include "options.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

namespace keldane::client {
namespace {

// Serves both as the program name in CLI11's help and as the prefix of each usage error.
constexpr const char* kProgram = "keldane-client";

constexpr const char* kFooter =
    R"(Every run logs in and gets a session of its own, with a world of its own.
The access token comes from the environment variable that --token-env names,
or else from a prompt on the terminal without echo; never from the command line.

Exit status:
  0  done
  1  the server closed the session, or sent a line that is not a packet
  2  bad command line, or no access token
  3  cannot connect: connection refused, unknown host, unreachable
  4  login refused: the server closed the connection without a reply
  5  no reply in time: connecting, the login reply or a snapshot
  6  set --wait: the switch did not show the position in time
  7  --tls: the server's certificate did not verify

With --tls the server's certificate must chain to a trusted CA and carry the
name the client expects (--server-name, or else --host). Without --ca the
trusted CAs are the system's, and OpenSSL's SSL_CERT_FILE (a PEM bundle) and
SSL_CERT_DIR (a hashed folder) environment variables say where they are.)";

// The CLI11 description of the command line, writing into `options`.
class Parser {
 public:
  explicit Parser(ClientOptions& options) : options_(options), port_(options.Port) {
    app_.description("Operator client for a Keldane control server.");
    app_.footer(kFooter);
    app_.require_subcommand(0, 1);
    app_.fallthrough();  // the options above work after the subcommand, too
    app_.add_option("--host", options.Host, "server to connect to")->capture_default_str();
    app_.add_option("--port", port_, "TCP port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app_.add_option("--user", options.User, "operator user name")->envname("ACCESS_USER");
    app_.add_option("--token-env", options.TokenVariable,
                    "environment variable holding the access token")
        ->capture_default_str();
    app_.add_option("--timeout", options.TimeoutSeconds,
                    "seconds to wait for the connection, the login reply and each snapshot")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app_.add_flag("--tls", options.Tls.Enabled,
                  "speak TLS to the server and verify its certificate");
    ca_ = app_.add_option("--ca", options.Tls.CaFile,
                          "with --tls: trust only the CA certificates in this PEM file, not the "
                          "system's")
              ->check(CLI::ExistingFile);
    server_name_ = app_.add_option("--server-name", options.Tls.ServerName,
                                   "with --tls: the name the server's certificate must carry, a "
                                   "DNS name or an IP address [default: --host]");

    Add(Tool::Shell, "shell",
        "read operator commands from standard input, the default (type 'help' once in)");
    CLI::App* map = Add(Tool::Map, "map",
                        "live map of the session, full screen; without a terminal, one frame "
                        "as plain text");
    map->add_option("--columns", options.Columns, "frame width when output is not a terminal")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    map->add_option("--rows", options.Rows, "frame height when output is not a terminal")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    Add(Tool::State, "state", "print one snapshot as one line of JSON");
    CLI::App* set = Add(Tool::Set, "set", "ask the interlocking to set a switch");
    set->add_option("ID", options.SwitchId, "switch id, e.g. 3 or -3")->required();
    set->add_option("POSITION", position_, "diverging or straight")
        ->required()
        ->check(CLI::IsMember({"diverging", "straight"}, CLI::ignore_case));
    wait_ = set->add_option("--wait", wait_seconds_,
                            "poll until a snapshot shows the switch in that position, for at "
                            "most this many seconds")
                ->check(CLI::PositiveNumber);
    Add(Tool::Probe, "probe",
        "health check: log in and get one snapshot within --timeout; exit status 0 when healthy");
    CLI::App* send = Add(Tool::Send, "send",
                         "debugging: send standard input to the server as it is and print "
                         "every frame that comes back");
    send->add_flag("--no-login", options.NoLogin,
                   "do not log in first (standard input brings its own login line)");
  }

  // Parses `arguments`; throws CLI::ParseError as CLI11 does.
  void Parse(std::span<const std::string_view> arguments) {
    // CLI11's vector overload takes its arguments last first and without the program name, so `set
    // 3 straight` is passed as straight, 3, set.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app_.parse(reversed);
    options_.Port = static_cast<std::uint16_t>(port_);
    options_.Diverging = position_ == "diverging";
    // Without --wait, WaitSeconds stays empty, and SetSwitch then reports the request without
    // polling.
    if (wait_->count() > 0) options_.WaitSeconds = wait_seconds_;
    // At most one subcommand can have been parsed, so the order of this list does not matter. If
    // none was, Run keeps its default.
    for (const auto& [tool, command] : subcommands_) {
      if (command->parsed()) options_.Run = tool;
    }
  }

  // The first option given that only means something with --tls, when
  // --tls is not given; empty otherwise.
  std::string TlsOptionWithoutTls() const {
    if (options_.Tls.Enabled) return "";
    for (const CLI::Option* option : {ca_, server_name_}) {
      if (option->count() > 0) return option->get_name();
    }
    return "";
  }

  // The help of the command, or of the subcommand, that --help came with.
  std::string Help(const CLI::ParseError& request) {
    // Despite its name, exit() does not end the process: it writes the text for the exception to
    // one of the two streams and returns a status. Help goes to the first stream; the second and
    // the status are dropped.
    std::ostringstream out, error;
    app_.exit(request, out, error);
    return out.str();
  }

 private:
  // Records the subcommand with its tool so that Parse can find which one was used. A subcommand
  // added directly to `app_` would parse, yet leave Run unchanged.
  CLI::App* Add(Tool tool, const char* name, const char* description) {
    CLI::App* command = app_.add_subcommand(name, description);
    subcommands_.emplace_back(tool, command);
    return command;
  }

  ClientOptions& options_;
  CLI::App app_{"", kProgram};
  int port_;
  std::string position_;
  double wait_seconds_ = 0;
  CLI::Option* wait_ = nullptr;
  CLI::Option* ca_ = nullptr;
  CLI::Option* server_name_ = nullptr;
  std::vector<std::pair<Tool, CLI::App*>> subcommands_;
};

// Leaves Options empty, which tells the caller to print and stop. A message of "X" becomes
// "keldane-client: X (see --help)".
CommandLine UsageError(const std::string& message) {
  return CommandLine{std::nullopt, ExitCode::kUsage, "",
                     std::string(kProgram) + ": " + message + " (see --help)\n"};
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (argument == "--token" || argument.starts_with("--token=")) {
      return UsageError(
          "--token: the token is never taken from the command line, where ps "
          "shows it; set ACCESS_TOKEN or the variable --token-env names");
    }
  }
  ClientOptions options;
  Parser parser(options);
  try {
    parser.Parse(arguments);
  } catch (const CLI::CallForHelp& request) {
    return CommandLine{std::nullopt, ExitCode::kOk, parser.Help(request), ""};
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  if (const std::string option = parser.TlsOptionWithoutTls(); !option.empty()) {
    return UsageError(option + " needs --tls");
  }
  if (options.User.empty() && !(options.Run == Tool::Send && options.NoLogin)) {
    return UsageError("--user is required, or ACCESS_USER in the environment");
  }
  return CommandLine{options, ExitCode::kOk, "", ""};
}

}  // namespace keldane::client
