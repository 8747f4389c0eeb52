// keldane-client: an operator's command-line client for the Keldane server.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "operator_session.h"
#include "options.h"
#include "protocol/decode_error.h"
#include "server_connection.h"

namespace {

using keldane::client::ClientOptions;

// The token from the named environment variable; an empty value counts as
// unset, since no server accepts an empty token.
std::optional<std::string> TokenFromEnvironment(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Asks for the token on the controlling terminal with echo off, so that it
// works while standard input carries commands. nullopt without a terminal.
std::optional<std::string> PromptForToken(const std::string& user) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  const std::string prompt = "Access token for " + user + ": ";
  (void)!write(tty, prompt.data(), prompt.size());
  termios saved{};
  const bool can_hide = tcgetattr(tty, &saved) == 0;
  if (can_hide) {
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  std::string token;
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n') token += c;
  if (can_hide) tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!write(tty, "\n", 1);
  close(tty);
  return token;
}

int RunClient(const ClientOptions& options) {
  std::optional<std::string> token = TokenFromEnvironment(options.TokenVariable);
  if (!token) token = PromptForToken(options.User);
  if (!token) {
    std::cerr << "No access token: set " << options.TokenVariable
              << " or run the client from a terminal.\n";
    return 2;
  }

  keldane::client::ServerConnection server(options.Host, options.Port);
  std::cout << "Connected to " << options.Host << " port " << options.Port << ".\n";
  keldane::client::OperatorSession session(server, std::cout);
  const std::optional<std::string> session_id = session.Login(options.User, *token);
  if (!session_id) return 1;
  std::cout << "Logged in as " << options.User << ". Session " << *session_id << "\n"
            << "Type 'help' for the commands.\n";
  return session.Run(STDIN_FILENO);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "keldane-client";
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  ClientOptions options;
  try {
    options = keldane::client::ParseOptions(arguments);
  } catch (const std::invalid_argument& error) {
    std::cerr << program << ": " << error.what() << "\n\n" << keldane::client::UsageText(program);
    return 2;
  }
  if (options.ShowHelp) {
    std::cout << keldane::client::UsageText(program);
    return 0;
  }
  try {
    return RunClient(options);
  } catch (const keldane::DecodeError& error) {
    std::cerr << "The server sent a line that is not a packet: " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << "\n";
  }
  return 1;
}
