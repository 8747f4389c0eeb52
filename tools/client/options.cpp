// Command-line parsing for keldane-client.
#include "options.h"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace keldane::client {
namespace {

std::uint16_t ParsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    throw std::invalid_argument("--port needs a number from 1 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

std::string NonEmpty(std::string_view option, std::string_view value) {
  if (value.empty()) throw std::invalid_argument(std::string(option) + " needs a value");
  return std::string(value);
}

}  // namespace

ClientOptions ParseOptions(std::span<const std::string_view> arguments) {
  ClientOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view option = arguments[i];
    if (option == "--help" || option == "-h") {
      options.ShowHelp = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = option.find('='); equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    if (option != "--host" && option != "--port" && option != "--user" && option != "--token-env") {
      throw std::invalid_argument("unknown option " + std::string(option));
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        throw std::invalid_argument(std::string(option) + " needs a value");
      }
      value = arguments[++i];
    }
    if (option == "--host") {
      options.Host = NonEmpty(option, *value);
    } else if (option == "--port") {
      options.Port = ParsePort(*value);
    } else if (option == "--user") {
      options.User = NonEmpty(option, *value);
    } else {
      options.TokenVariable = NonEmpty(option, *value);
    }
  }
  if (options.User.empty() && !options.ShowHelp) {
    throw std::invalid_argument("--user is required");
  }
  return options;
}

std::string UsageText(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [--host HOST] [--port PORT] --user NAME [--token-env VAR]\n"
         "\n"
         "Logs in to a Keldane control server and reads operator commands from\n"
         "standard input (type 'help' once connected).\n"
         "\n"
         "  --host HOST      server to connect to (default 127.0.0.1)\n"
         "  --port PORT      TCP port (default 1337)\n"
         "  --user NAME      operator user name\n"
         "  --token-env VAR  environment variable holding the access token\n"
         "                   (default ACCESS_TOKEN); when it is unset or empty the\n"
         "                   token is asked for on the terminal, without echo\n";
}

}  // namespace keldane::client
