// keldane-many-driver: one of the driver processes of bench/many/many.sh,
// which runs many servers on one port (REUSE_PORT) and enough of these to
// hold sessions past one process's descriptor limit.
//
//   keldane-many-driver environment PORT [NAME=VALUE]...
//     prints the environment a server of the run starts with, one NAME=VALUE
//     a line: the credentials the drivers log in with, PORT, and the
//     settings given.
//   keldane-many-driver drive PORT FIRST SESSIONS PERIOD WINDOW TICKS_FILE
//     logs SESSIONS clients in (the ramp's clients FIRST and on, so from
//     addresses of their own, 200 an address) and prints "logged-in"; on
//     SIGUSR1 has every session ask for a snapshot once every PERIOD seconds
//     (1 to 3, so that train A turns less than half a lap in between) for
//     WINDOW seconds, prints "polled ASKED ANSWERED SKIPPED P50_MS P99_MS" and
//     writes the ticks a second each session achieved, one a line, to
//     TICKS_FILE; then holds the sessions until SIGTERM, SIGINT or SIGUSR1.
//
// Every wait has a deadline (kPatience); the clients close when it ends.
// Traffic goes to 127.0.0.0/8 only.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "process_stats.h"
#include "ramp.h"
#include "server_process.h"
#include "server_setting.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10min;  // for the signal to poll, or to end
constexpr int kSpareDescriptors = 64;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

long Number(const char* text, long lowest, long highest) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < lowest || value > highest) {
    Fail(std::string("not a number from ") + std::to_string(lowest) + " to " +
         std::to_string(highest) + ": " + text);
  }
  return value;
}

int PrintEnvironment(int argc, char** argv) {
  harness::Environment extra;
  for (int i = 3; i < argc; ++i) {
    const std::optional<ServerSetting> setting = ParseServerSetting(argv[i]);
    if (!setting) Fail(std::string("not NAME=VALUE: ") + argv[i]);
    extra[setting->first] = setting->second;
  }
  const auto port = static_cast<std::uint16_t>(Number(argv[2], 1, 65535));
  for (const auto& [name, value] : harness::TestEnvironment(port, extra)) {
    std::printf("%s=%s\n", name.c_str(), value.c_str());
  }
  return 0;
}

// Waits for one of `signals`, blocked in every thread; the one that came, or
// 0 when the patience ran out.
int AwaitSignal(const sigset_t& signals) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kPatience).count();
  const timespec timeout{.tv_sec = static_cast<time_t>(seconds), .tv_nsec = 0};
  for (;;) {
    const int got = sigtimedwait(&signals, nullptr, &timeout);
    if (got > 0) return got;
    if (errno != EINTR) return 0;
  }
}

int Drive(char** argv) {
  const auto port = static_cast<std::uint16_t>(Number(argv[2], 1, 65535));
  const auto first = static_cast<std::size_t>(Number(argv[3], 0, 10'000'000));
  const auto sessions = static_cast<int>(Number(argv[4], 1, 1'000'000));
  const auto period = std::chrono::seconds(Number(argv[5], 1, 3));
  const auto window = std::chrono::seconds(Number(argv[6], 2, 600));
  const std::string ticks_file = argv[7];
  if (static_cast<std::size_t>(sessions + kSpareDescriptors) > RaiseDescriptorLimit()) {
    Fail(std::to_string(sessions) + " sessions do not fit under the descriptor limit");
  }
  // Blocked before the ramp's threads start, so that only AwaitSignal takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Ramp ramp(port, 1, first);
  ramp.LogInUpTo(sessions);
  std::printf("logged-in %d\n", sessions);
  std::fflush(stdout);
  if (AwaitSignal(signals) != SIGUSR1) return 0;

  std::vector<Clock::duration> latencies;
  const int skipped = ramp.Poll(period, window, latencies);
  std::ofstream ticks(ticks_file);
  for (double rate : ramp.TicksPerSecond()) ticks << rate << '\n';
  if (!ticks.flush()) Fail("cannot write " + ticks_file);
  std::printf("polled %zu %zu %d %.3f %.3f\n", latencies.size() + ramp.Awaiting(), latencies.size(),
              skipped, PercentileMs(latencies, 0.5), PercentileMs(latencies, 0.99));
  std::fflush(stdout);
  AwaitSignal(signals);
  return 0;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "environment" && argc >= 3) return keldane::bench::PrintEnvironment(argc, argv);
    if (command == "drive" && argc == 8) return keldane::bench::Drive(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-many-driver: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: keldane-many-driver environment PORT [NAME=VALUE]...\n"
               "       keldane-many-driver drive PORT FIRST SESSIONS PERIOD_SECONDS "
               "WINDOW_SECONDS TICKS_FILE\n");
  return 2;
}
