#include "command_line.h"

#include <cstdlib>
#include <limits>

namespace keldane::bench {

void AddPositive(CLI::App& app, const std::string& name, int& value, const std::string& what) {
  app.add_option(name, value, what)
      ->capture_default_str()
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
}

void AddServerSettings(CLI::App& app, std::map<std::string, std::string>& settings) {
  app.add_option_function<std::vector<std::string>>(
         "--set",
         [&settings](const std::vector<std::string>& texts) {
           for (const std::string& text : texts) {
             const std::optional<ServerSetting> setting = ParseServerSetting(text);
             if (!setting) throw CLI::ValidationError("--set", "NAME=VALUE, such as WORKERS=2");
             settings[setting->first] = setting->second;
           }
         },
         "a setting of the real server, NAME=VALUE, such as WORKERS=2")
      ->take_all();
}

void ParseOrExit(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::exit(app.exit(error));
  }
}

}  // namespace keldane::bench
