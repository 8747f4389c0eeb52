// keldane-attack: plays the attacks of a hostile client against the real
// server and measures how a well-behaved client is served meanwhile, and
// what the attack costs the server. Each scenario starts the release server
// binary afresh as a child process on a free loopback port, with a watcher
// logged in from 127.0.0.1 (a snapshot every 100 ms, a fresh login every
// second), and attacks from 127.0.0.2 and up; it measures a window before,
// during and after the attack.
//
// Every loop is bounded in count and time; all traffic goes to 127.0.0.0/8;
// the server and any attacker process are killed when the tool ends, also on
// failure (and by the kernel should the tool itself die).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "attack_report.h"
#include "attack_scenarios.h"
#include "process_stats.h"
#include "stage.h"

namespace keldane::bench {
namespace {

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int Usage() {
  std::fprintf(stderr,
               "usage: keldane-attack [--scenario NAME]... [--csv FILE] [--browser]\n"
               "--browser: the web port's scenarios also have the map's page in Chromium watch\n"
               "Runs the named scenarios, or all of them, in this order:\n");
  for (const Scenario& scenario : Scenarios()) {
    std::fprintf(stderr, "  %-15s %s\n", scenario.name, scenario.attack);
  }
  return 2;
}

int Run(int argc, char** argv) {
  std::vector<std::string> names;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--scenario" && i + 1 < argc) {
      names.push_back(argv[++i]);
    } else if (argument == "--csv" && i + 1 < argc) {
      csv = argv[++i];
    } else if (argument == "--browser") {
      Stage::WatchInBrowser(true);
    } else {
      return Usage();
    }
  }
  std::vector<const Scenario*> chosen;
  for (const Scenario& scenario : Scenarios()) {
    if (names.empty() || std::find(names.begin(), names.end(), scenario.name) != names.end()) {
      chosen.push_back(&scenario);
    }
  }
  if (chosen.size() < names.size()) return Usage();

  // The attackers write to connections the server has closed.
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t descriptors = RaiseDescriptorLimit();
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("keldane-attack: %s, %ld CPUs, descriptor limit %zu, load average %s\n", date,
              sysconf(_SC_NPROCESSORS_ONLN), descriptors, LoadAverage().c_str());
  std::printf(
      "Windows: before (watcher alone, 1 s), during (the attack), after. Watcher: a snapshot\n"
      "every 100 ms on one session and a fresh login every second, from 127.0.0.1.\n");

  std::vector<ScenarioReport> reports;
  bool failed = false;
  for (const Scenario* scenario : chosen) {
    try {
      reports.push_back(scenario->run(*scenario));
      PrintReport(reports.back());
    } catch (const std::exception& error) {
      std::printf("\n== %s: FAILED: %s\n", scenario->name, error.what());
      failed = true;
    }
  }
  PrintSummary(reports);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());

  if (!csv.empty()) {
    std::FILE* file = std::fopen(csv.c_str(), "w");
    if (file == nullptr) {
      std::fprintf(stderr, "keldane-attack: cannot write %s\n", csv.c_str());
      return 2;
    }
    WriteCsv(file, reports);
    std::fclose(file);
  }
  return failed || AnyServerEnded(reports) ? 1 : 0;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  try {
    return keldane::bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-attack: %s\n", error.what());
    return 2;
  }
}
