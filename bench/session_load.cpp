// keldane-load: logs many clients into the real server and measures what the
// sessions cost it. It starts the release server binary as a child process on
// a free loopback port, logs in N clients over plain sockets, has each ask for
// one snapshot, reads the server's resident memory, thread count and CPU time
// from /proc, then closes the clients and waits for every session's removal.
// It shows that sessions are bounded by memory, not threads: the thread count
// stays at the worker pool's size whatever N is.
//
// Every wait has a deadline; all traffic goes to 127.0.0.1; the server is
// killed when the driver ends, also on failure (and by the kernel should the
// driver itself die).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback.h"
#include "process_stats.h"
#include "protocol/decode_error.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "server_child.h"

namespace keldane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultSessions = 2000;
constexpr int kTickRate = 20;  // the server's default, which the child keeps
constexpr int kBatch = 100;    // clients connected and answered per round
constexpr int kSpareDescriptors = 64;
constexpr auto kIdleWindow = 5s;
constexpr auto kPhasePatience = 120s;  // for all logins, and for all snapshots
constexpr auto kStartPatience = 10s;
constexpr auto kTeardownPatience = 30s;
constexpr const char* kUser = "load";
constexpr const char* kToken = "load-t0ken1";  // 11 characters

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// What the server's log says so far: session starts and removals, and every
// WARN and ERROR line. Fed by ServerChild's reader thread.
class LogTally {
 public:
  void OnLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (line.starts_with("[INFO] [Session] Client started new session: ")) {
      ++sessions_started_;
    } else if (line.starts_with("[INFO] [Session] Client disconnected. Session ")) {
      ++sessions_removed_;
      changed_.notify_all();
    } else if (line.starts_with("[WARN]") || line.starts_with("[ERROR]")) {
      complaints_.emplace_back(line);
    }
  }

  int SessionsStarted() const {
    std::lock_guard lock(mutex_);
    return sessions_started_;
  }

  // Waits until the server has logged the removal of `count` sessions in all;
  // returns how many it had logged when that happened or the time ran out.
  int WaitForRemovals(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return sessions_removed_ >= count; });
    return sessions_removed_;
  }

  std::vector<std::string> Complaints() const {
    std::lock_guard lock(mutex_);
    return complaints_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int sessions_started_ = 0;
  int sessions_removed_ = 0;
  std::vector<std::string> complaints_;
};

// One logged-in client: its socket, what it has read but not yet split into
// lines, and the time its last request went out.
struct Client {
  int fd = -1;
  std::string buffer;
  Clock::time_point sent;
};

// Sends `frame` on every client of `batch`, then waits until each has
// received a packet of type `wanted` (skipping others, such as a flag
// packet), has been closed by the server, or `deadline` has passed. Returns
// the latency of every client answered in time.
std::vector<Clock::duration> Exchange(std::span<Client> batch, const std::string& frame,
                                      PacketType wanted, Clock::time_point deadline) {
  std::vector<Client*> pending;
  for (Client& client : batch) {
    client.sent = Clock::now();
    if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(frame.size())) {
      pending.push_back(&client);
    }
  }
  std::vector<Clock::duration> latencies;
  std::vector<pollfd> polled;
  while (!pending.empty() && Clock::now() < deadline) {
    polled.clear();
    for (Client* client : pending) polled.push_back({client->fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), 100) < 0) Fail("poll failed");
    std::vector<Client*> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Client& client = *pending[i];
      bool done = false;
      if (polled[i].revents != 0) {
        char chunk[4096];
        ssize_t count = recv(client.fd, chunk, sizeof(chunk), 0);
        if (count <= 0) continue;  // closed or reset by the server: never answered
        client.buffer.append(chunk, static_cast<std::size_t>(count));
      }
      std::size_t end;
      while (!done && (end = client.buffer.find('\n')) != std::string::npos) {
        std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
        try {
          std::optional<Packet> packet = DecodePacket(line);
          done = packet && packet->Type == wanted;
        } catch (const DecodeError&) {
          // Not an envelope: skipped like any other unwanted line.
        }
      }
      if (done) {
        latencies.push_back(Clock::now() - client.sent);
      } else {
        still.push_back(&client);
      }
    }
    pending.swap(still);
  }
  return latencies;
}

// How one phase of requests went.
struct PhaseReport {
  int answered = 0;
  Clock::duration wall{};
  std::vector<Clock::duration> latencies;

  std::string Describe(int asked) const {
    std::vector<Clock::duration> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    char text[200];
    std::snprintf(text, sizeof(text),
                  "%d of %d answered in %.2f s; latency median %.2f ms, p99 %.2f ms, max %.2f ms",
                  answered, asked, std::chrono::duration<double>(wall).count(),
                  sorted.empty() ? 0.0 : Milliseconds(sorted[sorted.size() / 2]),
                  sorted.empty() ? 0.0 : Milliseconds(sorted[sorted.size() * 99 / 100]),
                  sorted.empty() ? 0.0 : Milliseconds(sorted.back()));
    return text;
  }

  void Add(const std::vector<Clock::duration>& batch) {
    answered += static_cast<int>(batch.size());
    latencies.insert(latencies.end(), batch.begin(), batch.end());
  }
};

void PrintRow(const char* phase, int sessions, const ProcessSample& sample,
              const ProcessSample& base) {
  if (sessions == 0) {
    std::printf("%-16s %9d %8d %10ld %12s\n", phase, sessions, sample.threads, sample.rss_kib, "-");
    return;
  }
  std::printf("%-16s %9d %8d %10ld %12.1f\n", phase, sessions, sample.threads, sample.rss_kib,
              static_cast<double>(sample.rss_kib - base.rss_kib) / sessions);
}

int Run(int sessions) {
  RaiseDescriptorLimit(static_cast<long>(sessions) + kSpareDescriptors);
  const std::uint16_t port = FreeLoopbackPort();
  LogTally log;
  ServerChild server(port, kUser, kToken, {"INACTIVE_TIMEOUT=86400"},
                     [&log](std::string_view line) { log.OnLine(line); });
  server.WaitUntilListening(kStartPatience);
  // Wait until the probe connection has come and gone on the server's side.
  std::this_thread::sleep_for(200ms);
  const ProcessSample before = SampleStatus(server.Pid());

  std::vector<Client> clients;
  clients.reserve(sessions);
  const std::string login = EncodeFrame(
      Packet::Create(PacketType::Auth, AuthPacket{std::string(kUser), std::string(kToken)}));
  PhaseReport logins;
  Clock::duration connect_time{};  // this side's connect() calls, within logins.wall
  const Clock::time_point logins_start = Clock::now();
  for (int first = 0; first < sessions && Clock::now() < logins_start + kPhasePatience;
       first += kBatch) {
    const std::size_t from = clients.size();
    const Clock::time_point connecting = Clock::now();
    for (int i = first; i < std::min(sessions, first + kBatch); ++i) {
      int fd = ConnectLoopback(port);
      if (fd < 0) Fail("connecting client " + std::to_string(i) + " failed");
      clients.push_back(Client{fd, {}, {}});
    }
    connect_time += Clock::now() - connecting;
    logins.Add(Exchange(std::span(clients).subspan(from), login, PacketType::AuthResponse,
                        logins_start + kPhasePatience));
  }
  logins.wall = Clock::now() - logins_start;
  const ProcessSample logged_in = SampleStatus(server.Pid());

  const std::string request = EncodeFrame(Packet{PacketType::RequestUpdate, "{}"});
  PhaseReport snapshots;
  const Clock::time_point snapshots_start = Clock::now();
  for (std::size_t first = 0;
       first < clients.size() && Clock::now() < snapshots_start + kPhasePatience; first += kBatch) {
    std::size_t count = std::min<std::size_t>(kBatch, clients.size() - first);
    snapshots.Add(Exchange(std::span(clients).subspan(first, count), request,
                           PacketType::StateUpdate, snapshots_start + kPhasePatience));
  }
  snapshots.wall = Clock::now() - snapshots_start;
  const ProcessSample served = SampleStatus(server.Pid());

  const double cpu_before = CpuSeconds(server.Pid());
  std::this_thread::sleep_for(kIdleWindow);
  const double cpu = CpuSeconds(server.Pid()) - cpu_before;
  const double window = std::chrono::duration<double>(kIdleWindow).count();
  const double ticks = static_cast<double>(logins.answered) * kTickRate * window;

  const bool running = server.Running();
  const int started = log.SessionsStarted();
  for (Client& client : clients) close(client.fd);
  const Clock::time_point teardown_start = Clock::now();
  const int removed = log.WaitForRemovals(started, kTeardownPatience);
  const Clock::duration teardown = Clock::now() - teardown_start;
  std::this_thread::sleep_for(200ms);  // the last handlers finish after their log line
  const ProcessSample after = SampleStatus(server.Pid());
  const std::vector<std::string> complaints = log.Complaints();

  std::printf("keldane-load: %d sessions, server pid %d on 127.0.0.1:%u, %ld CPUs\n\n", sessions,
              server.Pid(), static_cast<unsigned>(port), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-16s %9s %8s %10s %12s\n", "phase", "sessions", "threads", "VmRSS KiB",
              "KiB/session");
  PrintRow("before logins", 0, before, before);
  PrintRow("after logins", logins.answered, logged_in, before);
  PrintRow("after snapshots", logins.answered, served, before);
  PrintRow("after teardown", 0, after, before);
  std::printf("\nlogins:     %s (connect() calls took %.2f s of it)\n",
              logins.Describe(sessions).c_str(),
              std::chrono::duration<double>(connect_time).count());
  std::printf("snapshots:  %s\n", snapshots.Describe(logins.answered).c_str());
  std::printf("idle %.0f s:   server CPU %.2f s = %.1f %% of one core at %d sessions x %d ticks/s",
              window, cpu, 100 * cpu / window, logins.answered, kTickRate);
  if (ticks > 0) std::printf(" = %.2f us per session tick", 1e6 * cpu / ticks);
  std::printf("\nteardown:   %d of %d sessions removed in %.2f s after the clients closed", removed,
              started, std::chrono::duration<double>(teardown).count());
  std::printf("\nserver log: %d session starts, %zu WARN/ERROR lines%s\n", started,
              complaints.size(), running ? "" : "; THE SERVER HAS EXITED");
  for (std::size_t i = 0; i < complaints.size() && i < 10; ++i) {
    std::printf("  %s\n", complaints[i].c_str());
  }

  const bool clean = running && logins.answered == sessions &&
                     snapshots.answered == logins.answered && started == sessions &&
                     removed == started && complaints.empty();
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  int sessions = keldane::bench::kDefaultSessions;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--sessions" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 1'000'000) {
        std::fprintf(stderr, "keldane-load: --sessions wants a number from 1 to 1000000\n");
        return 2;
      }
      sessions = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "usage: keldane-load [--sessions N]   (default %d)\n",
                   keldane::bench::kDefaultSessions);
      return 2;
    }
  }
  try {
    return keldane::bench::Run(sessions);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-load: %s\n", error.what());
    return 2;
  }
}
