// Server CPU per snapshot request, for the real server and for the floor
// (keldane-floor, a bare epoll server that answers each line with a frame of
// the same size), measured in one run, so that the distance to the floor is
// known.
//
//   keldane-request-cost [--sessions N] [--rounds N] [--idle-seconds S]
//                        [--server-cpus LIST] [--against floor|ws]
//
// With --against ws the comparison is within the real server: N sessions on
// its game port against N on its web port (WEB_PORT), over WebSocket, their
// rounds taking turns in the same way; the server's RSS is read before and
// after each set of sessions logs in, for the memory of an idle session of
// each.
//
// Both servers run as child processes on free loopback ports. The driver
// opens N connections to each (2,000 by default): on the real server each
// logs in and holds a session; on the floor each sends the same login line
// and takes its answer. Then:
//
// 1. Idle: for S seconds (5) nothing is sent, and each server's CPU rate is
//    taken; the real server's is its ticking.
// 2. Rounds, taking turns between the two servers: one snapshot request is
//    sent on every connection of a server, and the round ends when every
//    answer (one line each) is in. Each server's CPU is read before and
//    after each of its rounds, to the nanosecond (the sum of its threads'
//    /proc/<pid>/task/<tid>/schedstat), and its idle rate over the round's
//    time is taken off. Taking turns spreads the machine's other load over
//    both alike.
//
// Prints, for each server, CPU per request in microseconds, and the ratio
// of the real server's to the floor's; also the driver's own CPU. With
// --server-cpus (such as 0-1) both servers run on those CPUs and the driver
// on the others; without it all three share the machine. Exit status 0 when
// every request was answered.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "command_line.h"
#include "cpu_placement.h"
#include "floor_child.h"
#include "loopback.h"
#include "process_stats.h"
#include "round_cost.h"
#include "server_process.h"
#include "source_address.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "keldane-request-cost: %s\n", what.c_str());
  std::exit(1);
}

// How the driver's connections carry their lines: as they are, or each as
// one WebSocket message after an upgrade.
enum class Carrier { Lines, WebSocket };

// Upgrades the connected, blocking `fd` to WebSocket; fails when the
// server does not answer 101.
void Upgrade(int fd) {
  const std::string head =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    Fail("an upgrade could not be sent");
  }
  std::string answer;
  char byte = 0;
  while (!answer.ends_with("\r\n\r\n") && answer.size() < 4096 && recv(fd, &byte, 1, 0) == 1) {
    answer += byte;
  }
  if (!answer.starts_with("HTTP/1.1 101 ")) Fail("the web port did not upgrade a connection");
}

// N connections to one server, each answered one line per line sent.
class Clients {
 public:
  // Opens `count` connections, in batches that each send `login` and take
  // its answer before the next batch opens (the real server lets only so
  // many connections of one address wait for their login).
  Clients(std::uint16_t port, int count, const std::string& login, Carrier carrier = Carrier::Lines)
      : carrier_(carrier) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Fail("epoll_create1 failed");
    while (fds_.size() < static_cast<std::size_t>(count)) {
      const std::size_t from = fds_.size();
      const std::size_t to = std::min(from + kLoginBatch, static_cast<std::size_t>(count));
      for (std::size_t i = from; i < to; ++i) {
        const int fd = harness::ConnectLoopback(port, SourceHostOf(i), 10s);
        if (fd < 0) Fail("connection " + std::to_string(i) + " failed");
        if (carrier_ == Carrier::WebSocket) Upgrade(fd);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{.events = EPOLLIN, .data = {.u64 = fds_.size()}};
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        fds_.push_back(fd);
        pending_.emplace_back();
      }
      SendAndAwait(Carried(login), from);
    }
  }
  ~Clients() {
    for (int fd : fds_) close(fd);
    close(epoll_);
  }
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  std::size_t Size() const { return fds_.size(); }

  // Sends `line` on every connection, then waits for one answer line on
  // each. Fails when a connection ends or the answers take too long.
  void Round(const std::string& line) { SendAndAwait(Carried(line), 0); }

 private:
  static constexpr std::size_t kLoginBatch = 100;

  // A line as the connections carry it: as it is, or in a client's masked
  // text message.
  std::string Carried(const std::string& line) const {
    return carrier_ == Carrier::WebSocket ? harness::TestClient::ClientFrame(0x1, line) : line;
  }

  // The answers that `bytes`, just received on connection `index`, make
  // whole.
  std::size_t Answers(std::size_t index, std::string_view bytes) {
    if (carrier_ == Carrier::Lines) {
      return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
    // A server's message: two bytes, a longer length in 2 or 8 more, then
    // the payload; never masked.
    std::string& held = pending_[index];
    held.append(bytes);
    std::size_t whole = 0;
    for (;;) {
      if (held.size() < 2) break;
      std::size_t length = static_cast<std::uint8_t>(held[1]) & 0x7F;
      std::size_t header = 2;
      if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if (held.size() < 2 + extra) break;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
          length = length << 8 | static_cast<std::uint8_t>(held[2 + i]);
        }
        header += extra;
      }
      if (held.size() < header + length) break;
      held.erase(0, header + length);
      ++whole;
    }
    return whole;
  }

  // Round on the connections from `from` on.
  void SendAndAwait(const std::string& line, std::size_t from) {
    for (std::size_t i = from; i < fds_.size(); ++i) {
      if (send(fds_[i], line.data(), line.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(line.size())) {
        Fail("a request could not be sent");
      }
    }
    std::size_t awaited = fds_.size() - from;
    const Clock::time_point deadline = Clock::now() + kPatience;
    epoll_event events[256];
    char chunk[65536];
    while (awaited > 0) {
      if (Clock::now() > deadline) Fail("answers took too long");
      const int ready = epoll_wait(epoll_, events, 256, 100);
      for (int i = 0; i < ready; ++i) {
        const int fd = fds_[events[i].data.u64];
        for (;;) {
          const ssize_t count = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (count == 0) Fail("a server closed a connection");
          if (count < 0) break;
          awaited -=
              Answers(events[i].data.u64, std::string_view(chunk, static_cast<std::size_t>(count)));
        }
      }
    }
  }

  const Carrier carrier_;
  int epoll_ = -1;
  std::vector<int> fds_;
  std::vector<std::string> pending_;  // of a WebSocket: an answer's bytes not yet whole
};

// One server's side of the measurement.
struct Side {
  const char* name;
  Clients& clients;
  RoundCost cost;

  void Round(const std::string& request) {
    cost.Measure(clients.Size(), [&] { clients.Round(request); });
  }
};

struct Options {
  int sessions = 2000;
  int rounds = 20;
  int idle_seconds = 5;
  std::optional<CpuList> server_cpus;
  bool against_web = false;  // --against ws: the web port, not the floor
  harness::Environment settings = {{"INACTIVE_TIMEOUT", "86400"}};
};

// The command line; exits, with CLI11's message, when it does not parse.
Options Parse(int argc, char** argv) {
  Options options;
  CLI::App app{"Server CPU per snapshot request, ours against a bare epoll server, in one run."};
  AddPositive(app, "--sessions", options.sessions, "connections to each server");
  AddPositive(app, "--rounds", options.rounds, "rounds of one request on every connection");
  AddPositive(app, "--idle-seconds", options.idle_seconds,
              "seconds each server's idle rate is read");
  std::string against = "floor";
  app.add_option("--against", against, "the other side: the floor, or our own web port (ws)")
      ->capture_default_str()
      ->check(CLI::IsMember({"floor", "ws"}));
  AddServerCpus(app, options.server_cpus);
  AddServerSettings(app, options.settings);
  ParseOrExit(app, argc, argv);
  options.against_web = against == "ws";
  return options;
}

int Run(const Options& options) {
  const CpuPlacement placement = CpuPlacement::Split(options.server_cpus);
  placement.PinDriver();
  const std::size_t limit = RaiseDescriptorLimit();
  if (static_cast<std::size_t>(options.sessions) * 2 + 64 > limit) {
    Fail("two times " + std::to_string(options.sessions) +
         " connections do not fit under the descriptor limit of " + std::to_string(limit));
  }
  const std::uint16_t server_port = harness::FreeLoopbackPort();
  // The other side: the floor, or the server's own web port.
  const std::uint16_t other_port = harness::FreeLoopbackPort();
  harness::Environment environment = harness::TestEnvironment(server_port, options.settings);
  if (options.against_web) {
    environment["WEB_PORT"] = std::to_string(other_port);
    // Both sets of sessions come from the same addresses.
    environment["MAX_SESSIONS_PER_ADDRESS"] = "0";
  }
  harness::ServerProcess server(harness::ServerProcess::Options{.environment = environment,
                                                                .listening_port = server_port,
                                                                .keep_lines = false,
                                                                .tallied = {"[WARN]", "[ERROR]"},
                                                                .cpus = placement.server});
  std::optional<FloorChild> floor;
  if (options.against_web) {
    server.WaitUntilListening(other_port);
  } else {
    floor.emplace(other_port, placement.server);
  }
  const pid_t other_pid = floor ? floor->Pid() : server.Pid();

  const std::string login = harness::LoginFrame();
  const std::string request = harness::SnapshotRequestFrame();

  const long rss_before = SampleStatus(server.Pid()).rss_kib;
  Clients server_clients(server_port, options.sessions, login);
  const long rss_game = SampleStatus(server.Pid()).rss_kib;
  Clients other_clients(other_port, options.sessions, login,
                        options.against_web ? Carrier::WebSocket : Carrier::Lines);
  const long rss_web = SampleStatus(server.Pid()).rss_kib;
  std::this_thread::sleep_for(1s);  // the sessions' first ticks settle

  const double server_idle_start = CpuSecondsExact(server.Pid());
  const double other_idle_start = CpuSecondsExact(other_pid);
  const Clock::time_point idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const double idle_wall = Seconds(Clock::now() - idle_start);
  Side sides[] = {
      {options.against_web ? "game port" : "keldane-server", server_clients,
       RoundCost(server.Pid(), (CpuSecondsExact(server.Pid()) - server_idle_start) / idle_wall)},
      {options.against_web ? "web port" : "keldane-floor", other_clients,
       RoundCost(other_pid, (CpuSecondsExact(other_pid) - other_idle_start) / idle_wall)}};

  for (int round = 0; round < options.rounds; ++round) {
    for (Side& side : sides) side.Round(request);
  }
  if (server.Tally("[WARN]").lines + server.Tally("[ERROR]").lines > 0) {
    Fail("the server logged a warning or an error");
  }

  std::printf(
      "keldane-request-cost: %d sessions on each server, %d rounds of one request each, %s\n\n",
      options.sessions, options.rounds, placement.Describe().c_str());
  std::printf("%-16s %12s %14s %16s\n", "server", "idle CPU s/s", "CPU us/request",
              "driver us/request");
  for (const Side& side : sides) {
    std::printf("%-16s %12.4f %14.2f %16.2f\n", side.name, side.cost.IdleRate(),
                side.cost.MicrosecondsPerRequest(), side.cost.DriverMicrosecondsPerRequest());
  }
  if (options.against_web) {
    const double sessions = options.sessions;
    std::printf("\nserver RSS per idle session: game port %.2f KiB, web port %.2f KiB\n",
                static_cast<double>(rss_game - rss_before) / sessions,
                static_cast<double>(rss_web - rss_game) / sessions);
    std::printf("ratio of the web port to the game port: %.2f\n",
                sides[1].cost.MicrosecondsPerRequest() / sides[0].cost.MicrosecondsPerRequest());
  } else {
    std::printf("\nratio to the floor: %.2f\n",
                sides[0].cost.MicrosecondsPerRequest() / sides[1].cost.MicrosecondsPerRequest());
  }
  return 0;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  try {
    return keldane::bench::Run(keldane::bench::Parse(argc, argv));
  } catch (const std::exception& error) {
    keldane::bench::Fail(error.what());
  }
}
