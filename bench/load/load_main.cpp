// keldane-load: ramps logged-in sessions up against the real server and
// measures from outside what they cost it and how well they are served. It
// starts the release server binary as a child process on a free loopback
// port and, at each step of the ramp, logs in more clients (ramp.h) and
// measures what the step costs and how it is served (measurements.h). It
// prints a table, writes it as CSV and draws it as an SVG plot
// (step_report.h), closes the clients, waits for every session's removal,
// and stops by itself.
//
// With --server-cpus the server runs on the CPUs named and the driver's
// loops on the others, so that the driver never takes the server's CPUs.
//
// Every wait has a deadline; all traffic goes to 127.0.0.1; the server is
// killed when the driver ends, also on failure (and by the kernel should the
// driver itself die).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "cpu_placement.h"
#include "loopback.h"
#include "measurements.h"
#include "process_stats.h"
#include "ramp.h"
#include "server_log.h"
#include "server_process.h"
#include "server_setting.h"
#include "step_report.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

const std::vector<int> kDefaultRamp = {1000, 5000, 10000, 19000};
constexpr int kSpareDescriptors = 64;
constexpr auto kTeardownPatience = 60s;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The command line.
struct Options {
  std::vector<int> ramp = kDefaultRamp;
  std::optional<CpuList> server_cpus;
  std::string csv = "keldane-load.csv";
  std::string svg = "keldane-load.svg";
  Environment settings = {{"INACTIVE_TIMEOUT", "86400"}};
};

int Run(const Options& options) {
  const CpuPlacement placement = CpuPlacement::Split(options.server_cpus);
  const int machine_cpus = static_cast<int>(placement.server.size() + placement.driver.size());
  placement.PinDriver();
  const std::size_t limit = RaiseDescriptorLimit();
  const int most = *std::max_element(options.ramp.begin(), options.ramp.end());
  if (static_cast<std::size_t>(most) + kSpareDescriptors > limit) {
    Fail(std::to_string(most) + " sessions need about " + std::to_string(most + kSpareDescriptors) +
         " file descriptors, but the hard limit (ulimit -Hn) is " + std::to_string(limit));
  }
  const std::uint16_t port = FreeLoopbackPort();
  const std::string removed_start(kSessionRemovedStart);
  ServerProcess server(ServerProcess::Options{
      .environment = TestEnvironment(port, options.settings),
      .listening_port = port,
      .keep_lines = false,
      .tallied = {kSessionStarted, removed_start, kWarnLines, kErrorLines},
      .cpus = placement.server,
  });
  std::this_thread::sleep_for(200ms);  // the probe connection comes and goes
  const long rss_base = SampleStatus(server.Pid()).rss_kib;

  std::printf(
      "keldane-load: ramp to %d sessions, server pid %d on 127.0.0.1:%u, %s, "
      "TICK_RATE %d\n\n",
      most, server.Pid(), static_cast<unsigned>(port), placement.Describe().c_str(), kTickRate);
  PrintTableHeader();
  std::vector<Step> steps;
  {
    Ramp ramp(port, placement.driver.size());
    for (int sessions : options.ramp) {
      if (!server.Running()) break;
      steps.push_back(MeasureStep(ramp, server.Pid(), sessions, rss_base, machine_cpus));
      PrintStep(steps.back());
    }
  }  // every client closes here
  const bool running = server.Running();
  const std::uint64_t started = server.Tally(kSessionStarted).lines;
  const std::uint64_t removed = server.WaitForTally(removed_start, started, kTeardownPatience);
  const std::uint64_t complaints = server.Tally(kWarnLines).lines + server.Tally(kErrorLines).lines;

  std::ostringstream caption;
  caption << "keldane-load, " << placement.Describe()
          << " (one epoll loop per driver CPU), TICK_RATE 20; ticks measured with each session "
             "asking every 3 s; dashed: the targets";
  WriteCsv(options.csv, steps);
  WriteSvg(options.svg, steps, caption.str());
  std::printf(
      "\nserver log: %llu session starts, %llu removed after the clients closed, %llu "
      "WARN/ERROR lines%s\nwrote %s and %s\n",
      static_cast<unsigned long long>(started), static_cast<unsigned long long>(removed),
      static_cast<unsigned long long>(complaints),
      running ? "" : ("; THE SERVER HAS EXITED: " + server.Ending()).c_str(), options.csv.c_str(),
      options.svg.c_str());
  for (const std::string& line : server.Tally(kWarnLines).first)
    std::printf("  %s\n", line.c_str());
  for (const std::string& line : server.Tally(kErrorLines).first)
    std::printf("  %s\n", line.c_str());
  const bool clean =
      running && steps.size() == options.ramp.size() && removed == started && complaints == 0;
  return clean ? 0 : 1;
}

// "1000,5000,10000" as ascending session counts; nullopt when it is not that.
std::optional<std::vector<int>> ParseRamp(const std::string& text) {
  std::vector<int> ramp;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 1 || value > 1'000'000) return std::nullopt;
    if (!ramp.empty() && value <= ramp.back()) return std::nullopt;
    ramp.push_back(static_cast<int>(value));
  }
  if (ramp.empty()) return std::nullopt;
  return ramp;
}

Options Parse(int argc, char** argv) {
  Options options;
  CLI::App app{"Ramps logged-in sessions up against the real server and measures their cost."};
  app.add_option_function<std::string>(
      "--ramp,--sessions",
      [&options](const std::string& text) {
        const std::optional<std::vector<int>> ramp = ParseRamp(text);
        if (!ramp) throw CLI::ValidationError("--ramp", "ascending counts such as 1000,5000,10000");
        options.ramp = *ramp;
      },
      "ascending session counts, one step each [default: 1000,5000,10000,19000]");
  app.add_option("--csv", options.csv, "the table as CSV")->capture_default_str();
  app.add_option("--svg", options.svg, "the table as an SVG plot")->capture_default_str();
  AddServerCpus(app, options.server_cpus);
  AddServerSettings(app, options.settings);
  ParseOrExit(app, argc, argv);
  return options;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  const keldane::bench::Options options = keldane::bench::Parse(argc, argv);
  try {
    return keldane::bench::Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-load: %s\n", error.what());
    return 2;
  }
}
