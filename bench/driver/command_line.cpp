#include "command_line.h"

#include <cstdlib>

namespace keldane::bench {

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
