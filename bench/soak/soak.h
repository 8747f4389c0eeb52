#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "process_stats.h"
#include "registry_check.h"
#include "samples.h"
#include "server_log_follower.h"
#include "server_process.h"

namespace keldane::bench {

// How a soak runs: for how long, with how many sessions at a time, how often
// it samples, where its CSV goes, and the seed of its random choices.
struct Options {
  std::chrono::seconds duration = std::chrono::seconds(180);
  int sessions = 2000;
  std::chrono::seconds sample_every = std::chrono::seconds(5);
  std::string csv = "soak.csv";
  unsigned seed = 1;
};

// One soak run against a server of its own, from start to verdict (see
// soak_main.cpp). Used by one thread; the server's log is followed on its
// reader thread.
class Soak {
 public:
  explicit Soak(const Options& options);

  // Runs the soak: 0 when it passed, 1 when it failed. Throws
  // std::runtime_error when it cannot run at all.
  int Run();

 private:
  // How a client's life ends.
  enum class Ending { Close, Reset, Silence };

  // Where a client is in its life: waiting for the login reply, sending
  // requests, or silent until the server's idle time-out.
  enum class Phase { LoggingIn, Active, Silent };

  // One client: its connection, its phase and what it has read so far.
  struct Client {
    int fd = -1;
    Phase phase = Phase::LoggingIn;
    Ending ending = Ending::Close;
    std::string ticket;
    std::string buffer;
    Clock::time_point due;      // the login reply, the next request or the server's close
    Clock::time_point ends_at;  // when an active client ends its life
    int switch_requests = 0;
    bool gone = false;  // closed; removed from the population at the end of the pass
  };

  // The frames a client sends, encoded once.
  struct Frames {
    Frames();
    std::string login;
    std::string update;
    std::vector<std::string> switches;
  };

  // Start: raises the descriptor limit, starts the server, writes the CSV's
  // header and the baseline sample.
  void Start();
  // The load: keeps the population of clients, and samples, until the
  // duration has passed or the server has exited.
  void Loop();
  // Says how the server ended during the load, with its last lines.
  void ReportExit();
  // Every client closes; every session must then leave the registry. Takes
  // the last sample.
  void Teardown();
  // Prints the figures and says whether the run passed.
  bool Verdict();

  void Spawn(Clock::time_point now);
  void Receive(Client& client, Clock::time_point now);
  void OnLine(Client& client, std::string_view line, Clock::time_point now);
  void Act(Client& client, Clock::time_point now);
  void Send(Client& client, const std::string& frame);
  // Closes the client's socket (with a reset when `reset`) and notes it.
  void Finish(Client& client, Clock::time_point now, bool reset = false);
  void Fault(long& counter) {
    ++counter;
    ++counters_.faults;
  }
  void FollowLog();
  Sample TakeSample();
  // Takes a sample, writes it and keeps it among those judged for growth.
  void Record();
  template <class Duration>
  Duration Between(Duration low, Duration high) {
    return Duration(
        std::uniform_int_distribution<typename Duration::rep>(low.count(), high.count())(random_));
  }

  const Options options_;
  std::mt19937 random_;
  const std::uint16_t port_;
  const Frames frames_;
  ServerLogFollower log_;
  RegistryCheck registry_;
  Counters counters_;
  std::vector<Client> clients_;
  int logging_in_ = 0;
  std::uint64_t spawns_ = 0;  // connections opened so far
  std::optional<harness::ServerProcess> server_;
  std::ofstream csv_;
  Clock::time_point start_;
  std::vector<Sample> samples_;  // the baseline and those taken while the load runs
  Sample after_;                 // taken after the teardown
};

}  // namespace keldane::bench
