// Snapshots answered a second when every session keeps one request
// outstanding, for the real server and for the floor with one epoll thread
// per CPU (keldane-floor with THREADS=0), on the same CPUs, in one run.
//
//   keldane-throughput [--sessions N] [--seconds S] [--turns N] [--poll]
//                      [--server-cpus LIST] [--loops N] [--set NAME=VALUE]...
//
// Both servers run as child processes on free loopback ports, for the whole
// run; the driver's descriptors hold one set of sessions only, so the two
// take turns: in each turn N sessions (19,000 by default) log in to one
// server, as fast as it takes them, each starting its closed loop of
// requests at once (ClosedLoop), so that the ramp itself loads the server
// while the real one decides how many workers the new connections go to.
// Once all are in and two seconds have passed, the answers are counted for S
// seconds (10), with the server's CPU, thread by thread, and the driver's;
// then every connection closes, and the next turn starts once the server has
// let them go. Taking turns spreads the machine's other load over both
// alike.
//
// Prints each turn's ramp (its time, logins a second, snapshots a second
// while it ran) and measure (snapshots a second, server and driver CPU, and
// each server thread's CPU-s/s), then each server's mean and the ratio of
// ours to the floor's. With --server-cpus both servers run on those CPUs and
// the driver on the others, with one loop per CPU of its own unless --loops
// says otherwise; a driver that fills its CPUs is told, as its figures may
// then be its own rather than the servers'. With --poll the driver's loops
// never sleep (ClosedLoop says why), and a driver whose polls found
// something nearly every time is told instead. Exit status 0 when every
// session was served throughout.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "closed_loop.h"
#include "command_line.h"
#include "cpu_placement.h"
#include "floor_child.h"
#include "loopback.h"
#include "process_stats.h"
#include "server_process.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 2s;           // from the last login to the measure
constexpr auto kRampPatience = 120s;   // for every session's login
constexpr auto kLetGoPatience = 120s;  // for a server to close a turn's connections
// The share of its own CPUs past which the driver, not the server, is the
// bottleneck.
constexpr double kDriverBusyShare = 0.95;
// For a polling driver: the share of its polls that found nothing, below
// which it is the bottleneck.
constexpr double kDriverIdlePollShare = 0.05;

struct Options {
  int sessions = 19000;
  int seconds = 10;
  int turns = 2;
  int loops = 0;  // 0: one per CPU of the driver
  bool poll = false;
  std::optional<CpuList> server_cpus;
  harness::Environment settings;
};

// What one turn on one server gave.
struct Turn {
  double ramp_seconds = 0;
  double ramp_snapshots_per_second = 0;
  double snapshots_per_second = 0;
  double server_cpu = 0;  // CPU-s/s over the measure
  double driver_cpu = 0;
  double driver_idle_polls = 0;    // the share of the driver's polls that found nothing
  std::vector<double> thread_cpu;  // each server thread's, by thread id
};

// One server of the run: its port and process, and its turns.
struct Side {
  const char* name;
  std::uint16_t port;
  pid_t pid;
  std::vector<Turn> turns;

  double MeanSnapshotsPerSecond() const {
    double sum = 0;
    for (const Turn& turn : turns) sum += turn.snapshots_per_second;
    return sum / static_cast<double>(turns.size());
  }
};

// Each thread's CPU-s/s from `before` to `after`, `seconds` apart, by
// thread id; a thread started in between counts from nothing.
std::vector<double> ThreadRates(const std::vector<ThreadCpu>& before,
                                const std::vector<ThreadCpu>& after, double seconds) {
  std::vector<double> rates;
  for (const ThreadCpu& thread : after) {
    const auto earlier = std::find_if(before.begin(), before.end(),
                                      [&](const ThreadCpu& t) { return t.tid == thread.tid; });
    const double start = earlier == before.end() ? 0 : earlier->seconds;
    rates.push_back((thread.seconds - start) / seconds);
  }
  return rates;
}

// Waits until the server holds no more descriptors than `baseline` and a few
// (its own), the last turn's connections closed; throws when it does not.
void AwaitLetGo(pid_t pid, std::size_t baseline) {
  const Clock::time_point deadline = Clock::now() + kLetGoPatience;
  while (OpenDescriptors(pid) > baseline + 16) {
    if (Clock::now() > deadline) throw std::runtime_error("a server kept a turn's connections");
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
}

Turn RunTurn(const Side& side, const Options& options, std::size_t loops) {
  const std::size_t baseline = OpenDescriptors(side.pid);
  const auto sessions = static_cast<std::size_t>(options.sessions);
  Turn turn;
  ClosedLoop closed_loop(side.port, sessions, loops, options.poll);

  const Clock::time_point ramp_start = Clock::now();
  while (closed_loop.LoggedIn() < sessions && !closed_loop.Failed()) {
    if (Clock::now() - ramp_start > kRampPatience) {
      throw std::runtime_error("the logins took too long");
    }
    std::this_thread::sleep_for(1ms);
  }
  turn.ramp_seconds = Seconds(Clock::now() - ramp_start);
  turn.ramp_snapshots_per_second = static_cast<double>(closed_loop.Answered()) / turn.ramp_seconds;
  std::this_thread::sleep_for(kSettle);

  const std::vector<ThreadCpu> threads_before = ThreadCpuTimes(side.pid);
  const double driver_before = OwnCpuSeconds();
  const ClosedLoop::Polls polls_before = closed_loop.PollsMade();
  const std::uint64_t answered_before = closed_loop.Answered();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  const std::uint64_t answered = closed_loop.Answered() - answered_before;
  const double wall = Seconds(Clock::now() - start);
  const double driver = OwnCpuSeconds() - driver_before;
  const ClosedLoop::Polls polls = closed_loop.PollsMade();
  if (polls.made > polls_before.made) {
    turn.driver_idle_polls = static_cast<double>(polls.empty - polls_before.empty) /
                             static_cast<double>(polls.made - polls_before.made);
  }
  turn.thread_cpu = ThreadRates(threads_before, ThreadCpuTimes(side.pid), wall);

  closed_loop.Stop();  // throws when a session was not served
  turn.snapshots_per_second = static_cast<double>(answered) / wall;
  for (const double rate : turn.thread_cpu) turn.server_cpu += rate;
  turn.driver_cpu = driver / wall;
  AwaitLetGo(side.pid, baseline);
  return turn;
}

void PrintTurn(int number, const Side& side, const Turn& turn, std::size_t sessions, bool poll) {
  std::printf(
      "turn %d, %s: ramp %.2f s (%.0f logins/s, %.0f snapshots/s while it ran); %.0f "
      "snapshots/s, server %.2f CPU-s/s, driver %.2f CPU-s/s",
      number, side.name, turn.ramp_seconds, static_cast<double>(sessions) / turn.ramp_seconds,
      turn.ramp_snapshots_per_second, turn.snapshots_per_second, turn.server_cpu, turn.driver_cpu);
  if (poll) std::printf(", %.0f %% of its polls empty", 100 * turn.driver_idle_polls);
  std::printf("\n");
  std::printf("  CPU-s/s of each thread, by thread id:");
  for (const double rate : turn.thread_cpu) std::printf(" %.2f", rate);
  std::printf("\n");
}

int Run(const Options& options) {
  const CpuPlacement placement = CpuPlacement::Split(options.server_cpus);
  placement.PinDriver();
  const std::size_t limit = RaiseDescriptorLimit();
  if (static_cast<std::size_t>(options.sessions) + 64 > limit) {
    throw std::runtime_error(std::to_string(options.sessions) +
                             " connections do not fit under the descriptor limit of " +
                             std::to_string(limit));
  }
  const std::size_t loops =
      options.loops > 0 ? static_cast<std::size_t>(options.loops) : placement.driver.size();

  const std::uint16_t server_port = harness::FreeLoopbackPort();
  harness::ServerProcess server(harness::ServerProcess::Options{
      .environment = harness::TestEnvironment(server_port, options.settings),
      .listening_port = server_port,
      .keep_lines = false,
      .tallied = {"[WARN]", "[ERROR]"},
      .cpus = placement.server});
  const std::uint16_t floor_port = harness::FreeLoopbackPort();
  const FloorChild floor(floor_port, placement.server, {{"THREADS", "0"}});

  std::printf(
      "keldane-throughput: %d sessions, each with one snapshot request outstanding, "
      "%d turns of %d s; %s, %zu loops\n\n",
      options.sessions, options.turns, options.seconds, placement.Describe().c_str(), loops);
  Side sides[] = {{"keldane-server", server_port, server.Pid(), {}},
                  {"keldane-floor", floor_port, floor.Pid(), {}}};
  for (int number = 1; number <= options.turns; ++number) {
    for (Side& side : sides) {
      side.turns.push_back(RunTurn(side, options, loops));
      PrintTurn(number, side, side.turns.back(), static_cast<std::size_t>(options.sessions),
                options.poll);
      std::fflush(stdout);
    }
  }
  if (server.Tally("[WARN]").lines + server.Tally("[ERROR]").lines > 0) {
    throw std::runtime_error("the server logged a warning or an error");
  }

  std::printf("\n%-16s %14s\n", "server", "snapshots/s");
  for (const Side& side : sides) {
    std::printf("%-16s %14.0f\n", side.name, side.MeanSnapshotsPerSecond());
  }
  std::printf("\nratio of ours to the floor: %.2f\n",
              sides[0].MeanSnapshotsPerSecond() / sides[1].MeanSnapshotsPerSecond());
  // A driver that fills its CPUs sets the pace of both servers alike; a
  // polling one fills them always, and is full when its polls nearly always
  // find something.
  double busiest = 0;
  double least_idle = 1;
  for (const Side& side : sides) {
    for (const Turn& turn : side.turns) {
      busiest = std::max(busiest, turn.driver_cpu);
      least_idle = std::min(least_idle, turn.driver_idle_polls);
    }
  }
  const auto driver_cpus = static_cast<double>(placement.driver.size());
  if (!placement.server.empty() && options.poll && least_idle < kDriverIdlePollShare) {
    std::printf(
        "the driver's polls found nothing in only %.0f %% of them: the figures may be "
        "the driver's\n",
        100 * least_idle);
  } else if (!placement.server.empty() && !options.poll &&
             busiest > kDriverBusyShare * driver_cpus) {
    std::printf("the driver was busy for %.2f of its %zu CPUs: the figures may be the driver's\n",
                busiest, placement.driver.size());
  }
  return 0;
}

// The command line; exits, with CLI11's message, when it does not parse.
Options Parse(int argc, char** argv) {
  Options options;
  CLI::App app{"Snapshots answered a second, ours against a floor of one epoll thread per CPU."};
  AddPositive(app, "--sessions", options.sessions, "sessions on each server");
  AddPositive(app, "--seconds", options.seconds, "seconds each turn's answers are counted");
  AddPositive(app, "--turns", options.turns, "turns of each server");
  app.add_option("--loops", options.loops, "the driver's epoll loops [default: one per CPU]")
      ->check(CLI::PositiveNumber);
  app.add_flag("--poll", options.poll,
               "the driver's loops poll and never sleep, so that no answer wakes them");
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
    std::fprintf(stderr, "keldane-throughput: %s\n", error.what());
    return 1;
  }
}
