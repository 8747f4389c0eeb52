#pragma once

#include <CLI/CLI.hpp>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu_placement.h"
#include "server_setting.h"

namespace keldane::bench {

// The options the benchmark drivers share, on their CLI11 command lines.

// --server-cpus LIST: the CPUs the servers run on, the driver on the others;
// `cpus` is a CpuList or an optional one.
template <typename CpuTarget>
void AddServerCpus(CLI::App& app, CpuTarget& cpus) {
  app.add_option_function<std::string>(
      "--server-cpus",
      [&cpus](const std::string& text) {
        const std::optional<CpuList> parsed = ParseCpuList(text);
        if (!parsed) throw CLI::ValidationError("--server-cpus", "a list such as 0-1 or 0,2");
        cpus = *parsed;
      },
      "the servers' CPUs, such as 0-3; the driver runs on the others");
}

// --NAME N: a positive whole number (a count, or seconds) of at most
// `most`, its default shown in the help.
template <typename Number>
void AddPositive(CLI::App& app, const std::string& name, Number& value, const std::string& what,
                 long most = std::numeric_limits<int>::max()) {
  app.add_option(name, value, what)->capture_default_str()->check(CLI::Range(1L, most));
}

// --set NAME=VALUE, as often as wanted: settings of the real server, over
// those already in `settings`.
void AddServerSettings(CLI::App& app, std::map<std::string, std::string>& settings);

// Parses the command line, or exits with CLI11's message and status.
void ParseOrExit(CLI::App& app, int argc, char** argv);

}  // namespace keldane::bench
