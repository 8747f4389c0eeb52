// keldane-client: an operator's client for the Keldane server.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "access_token.h"
#include "client_error.h"
#include "json/decode_error.h"
#include "map_session.h"
#include "operator_session.h"
#include "options.h"
#include "requests.h"
#include "scripted_commands.h"
#include "server_connection.h"

namespace {

using namespace keldane::client;
using Clock = std::chrono::steady_clock;

// The environment goes first, so a set variable avoids the prompt; with neither source the run
// ends with kUsage.
std::string ObtainToken(const ClientOptions& options) {
  std::optional<std::string> token = TokenFromEnvironment(options.TokenVariable);
  if (!token) token = PromptForToken(options.User);
  if (!token) {
    throw ClientError(ExitCode::kUsage, "no access token: set " + options.TokenVariable +
                                            " or run the client from a terminal");
  }
  return *token;
}

// Colour unless NO_COLOR is set to something.
bool ColourWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

ExitCode RunTool(const ClientOptions& options) {
  const Clock::time_point started = Clock::now();
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(options.TimeoutSeconds));
  const bool log_in = !(options.Run == Tool::Send && options.NoLogin);
  const std::string token = log_in ? ObtainToken(options) : "";
  const Deadline deadline = Clock::now() + patience;
  ServerConnection server(options.Host, options.Port, deadline, options.Tls);
  std::string session_id;
  if (log_in) session_id = LogIn(server, options.User, token, deadline);

  switch (options.Run) {
    case Tool::Shell: {
      std::cout << "Logged in to " << options.Host << " port " << options.Port << " as "
                << options.User << ". Session " << session_id << "\n"
                << "Type 'help' for the commands.\n";
      OperatorSession session(server, std::cout, patience);
      return session.Run(STDIN_FILENO);
    }
    case Tool::Map:
      if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
        return RunLiveMap(server, session_id, ColourWanted(), patience);
      }
      PrintMapFrame(server, session_id, {options.Columns, options.Rows, TerminalShowsUnicode()},
                    patience, std::cout);
      return ExitCode::kOk;
    case Tool::State:
      PrintState(server, deadline, std::cout);
      return ExitCode::kOk;
    case Tool::Set: {
      std::optional<std::chrono::milliseconds> wait;
      if (options.WaitSeconds) {
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(*options.WaitSeconds));
      }
      SetSwitch(server, options.SwitchId, options.Diverging, wait, patience, std::cout);
      return ExitCode::kOk;
    }
    case Tool::Probe:
      Probe(server, deadline, started, std::cout);
      return ExitCode::kOk;
    case Tool::Send:
      Relay(server, log_in, STDIN_FILENO, patience, std::cout);
      return ExitCode::kOk;
  }
  return ExitCode::kOk;
}

int Fail(ExitCode code, const std::string& message) {
  // Output already produced is sent before the error message, so the two keep their order on a
  // shared terminal.
  std::cout.flush();
  std::cerr << "keldane-client: " << message << "\n";
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name; min keeps the range valid when argc is 0.
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const CommandLine command_line = ParseCommandLine(arguments);
  // Without options there is nothing to run, and the parser has already settled the texts and the
  // exit status.
  if (!command_line.Options) {
    std::cout << command_line.Help;
    std::cerr << command_line.Error;
    return static_cast<int>(command_line.Status);
  }
  // ClientError derives from std::exception, so its handler must stand before the general one, or
  // its own exit status would be lost to kConnectionLost.
  try {
    return static_cast<int>(RunTool(*command_line.Options));
  } catch (const ClientError& error) {
    return Fail(error.Code(), error.what());
  } catch (const keldane::DecodeError& error) {
    return Fail(ExitCode::kConnectionLost,
                std::string("the server sent a line that is not a packet: ") + error.what());
  } catch (const std::exception& error) {
    return Fail(ExitCode::kConnectionLost, error.what());
  }
}
