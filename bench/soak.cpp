// keldane-soak: thousands of sessions coming and going against the real
// server for a set time, to show that nothing it holds keeps growing.
//
// It starts the release server binary as a child process on a free loopback
// port (INACTIVE_TIMEOUT 15) and keeps a population of clients logged in. Each
// client connects from 127.0.0.1, logs in, asks for a snapshot about once a
// second and now and then for a switch change, and after a random lifetime ends in one of three
// ways: it closes its connection, resets it (RST), or falls silent until the server's idle time-out
// closes it. A new client takes its place.
//
// Every few seconds it samples the server's resident memory, open
// descriptors and threads, and writes them with its own counters as one CSV
// row. It follows the server's log to match every session's removal to the
// closing of its connection. It fails (exit status 1) when a metric keeps
// growing after the warm-up, when a session stays in the registry after its
// connection is gone, when the server's descriptors do not return to where
// they started, when the server logs a warning or an error, or when it exits.
//
// Faults of timing (a login not answered, an active session closed by the
// server, a silent one not closed in time) are counted and shown but do not
// fail the run: on a machine busy with other work a soak run at low priority
// can be starved of CPU for a while, and then the server's idle time-out
// rightly closes sessions whose lines it has not read yet.
//
// Within the server's defaults: at most 100 logins wait at once (all from one
// address), each connection sends about one line a second and at most four
// switch requests. The clients take their ports as any outgoing connection
// does, and only on 127.0.0.1, so a test elsewhere on the machine that binds
// a free port is not thrown off. Every wait has a deadline; all traffic stays
// on 127.0.0.1.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/decode_error.h"
#include "loopback.h"
#include "process_stats.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "server_log.h"
#include "server_process.h"
#include "simulation/level.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

constexpr int kIdleTimeoutSeconds = 15;  // the server's INACTIVE_TIMEOUT
constexpr int kLoginsInFlight = 100;
constexpr int kSpawnsPerPass = 50;  // new connections per pass of the event loop
constexpr int kMaxSwitchRequests = 4;
constexpr auto kLoginPatience = 60s;
constexpr auto kTimeoutPatience = std::chrono::seconds(kIdleTimeoutSeconds) + 60s;
constexpr auto kRemovalGrace = 10s;  // a closed session is out of the registry by then
constexpr auto kTeardownPatience = 60s;

struct Options {
  std::chrono::seconds duration = 180s;
  int sessions = 2000;
  std::chrono::seconds sample_every = 5s;
  std::string csv = "soak.csv";
  unsigned seed = 1;
};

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

// What the driver has done and seen, cumulative.
struct Counters {
  long logins = 0;
  long snapshots = 0;
  long switch_requests = 0;
  long closes = 0;
  long resets = 0;
  long timeouts = 0;
  long faults = 0;  // any of the timing faults below
  long connect_failures = 0;
  long login_failures = 0;
  long unexpected_closes = 0;
  long missed_timeouts = 0;
  long send_failures = 0;
};

// One row of the CSV.
struct Sample {
  double elapsed = 0;
  long rss_kib = 0;
  int fds = 0;
  int threads = 0;
  int clients = 0;
  int logged_in = 0;
  int lingering = 0;
  Counters counters;
};

// The server's log as the driver needs it: the ids of removed sessions,
// every WARN and ERROR line, and the last few lines. Fed by ServerProcess's
// reader thread.
class LogFollower {
 public:
  void OnLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    last_.emplace_back(line);
    if (last_.size() > kLastLines) last_.pop_front();
    if (line.starts_with(kSessionRemovedStart) && line.ends_with(kSessionRemovedEnd)) {
      line.remove_prefix(kSessionRemovedStart.size());
      line.remove_suffix(kSessionRemovedEnd.size());
      removed_.emplace_back(line);
    } else if (line.starts_with(kWarnLines) || line.starts_with(kErrorLines)) {
      complaints_.emplace_back(line);
    }
  }

  // The ids removed since the last call.
  std::vector<std::string> TakeRemoved() {
    std::lock_guard lock(mutex_);
    return std::exchange(removed_, {});
  }

  std::vector<std::string> Complaints() const {
    std::lock_guard lock(mutex_);
    return complaints_;
  }

  std::deque<std::string> LastLines() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  static constexpr std::size_t kLastLines = 20;

  mutable std::mutex mutex_;
  std::deque<std::string> last_;
  std::vector<std::string> removed_;
  std::vector<std::string> complaints_;
};

// Matches the closing of each session's connection with its removal from the
// server's registry, whichever is seen first.
class RegistryCheck {
 public:
  void Closed(const std::string& ticket, Clock::time_point when) {
    if (removed_first_.erase(ticket) == 0) closed_.emplace(ticket, when);
  }

  void Removed(const std::string& ticket) {
    if (closed_.erase(ticket) == 0) removed_first_.insert(ticket);
  }

  // Sessions whose connection has been gone longer than the grace.
  int Lingering(Clock::time_point now) const {
    return static_cast<int>(std::count_if(closed_.begin(), closed_.end(), [&](const auto& entry) {
      return now - entry.second > kRemovalGrace;
    }));
  }

  // Sessions whose connection is gone but which are still registered.
  std::size_t Open() const { return closed_.size(); }

 private:
  std::map<std::string, Clock::time_point> closed_;
  std::set<std::string> removed_first_;
};

// The frames a client sends, encoded once.
struct Frames {
  std::string login = LoginFrame();
  std::string update = SnapshotRequestFrame();
  std::vector<std::string> switches;

  Frames() {
    for (const level::SwitchDefinition& item : level::kSwitches) {
      for (bool diverging : {false, true}) switches.push_back(SetSwitchFrame(item.Id, diverging));
    }
  }
};

// A non-blocking connection to the server; -1 when connecting fails.
int Connect(std::uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0 && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Mean of one metric over samples [from, to).
template <class Metric>
double Mean(const std::vector<Sample>& samples, std::size_t from, std::size_t to, Metric metric) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(metric(samples[i]));
  return sum / static_cast<double>(to - from);
}

// A metric that keeps growing: after the warm-up, its mean rises from the
// first third to the middle third and again to the last, and the last third
// is above the first by more than the allowance.
struct GrowthCheck {
  const char* name;
  long (*metric)(const Sample&);
  double relative;  // allowance as a fraction of the first third's mean
  double absolute;  // and at least this much
};

constexpr GrowthCheck kGrowthChecks[] = {
    {"rss_kib", [](const Sample& s) { return s.rss_kib; }, 0.05, 4096},
    {"fds", [](const Sample& s) { return static_cast<long>(s.fds); }, 0.05, 32},
    {"threads", [](const Sample& s) { return static_cast<long>(s.threads); }, 0, 0},
};

class Soak {
 public:
  explicit Soak(const Options& options)
      : options_(options), random_(options.seed), port_(FreeLoopbackPort()) {}

  int Run();

 private:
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
  Sample TakeSample(pid_t pid, Clock::time_point start);
  bool Growing(const std::vector<Sample>& samples) const;
  template <class Duration>
  Duration Between(Duration low, Duration high) {
    return Duration(
        std::uniform_int_distribution<typename Duration::rep>(low.count(), high.count())(random_));
  }

  Options options_;
  std::mt19937 random_;
  std::uint16_t port_;
  Frames frames_;
  LogFollower log_;
  RegistryCheck registry_;
  Counters counters_;
  std::vector<Client> clients_;
  int logging_in_ = 0;
};

void Soak::Spawn(Clock::time_point now) {
  if (logging_in_ >= kLoginsInFlight) return;
  Client client;
  client.fd = Connect(port_);
  if (client.fd < 0) return Fault(counters_.connect_failures);
  client.due = now + kLoginPatience;
  ++logging_in_;
  clients_.push_back(std::move(client));
  Send(clients_.back(), frames_.login);
}

void Soak::Send(Client& client, const std::string& frame) {
  if (client.gone) return;
  if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(frame.size())) {
    Fault(counters_.send_failures);
    Finish(client, Clock::now());
  }
}

void Soak::Finish(Client& client, Clock::time_point now, bool reset) {
  if (client.gone) return;
  if (reset) {
    linger abrupt{1, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
  }
  close(client.fd);
  client.gone = true;
  if (client.phase == Phase::LoggingIn) --logging_in_;
  if (!client.ticket.empty()) registry_.Closed(client.ticket, now);
}

void Soak::Receive(Client& client, Clock::time_point now) {
  char chunk[8192];
  for (;;) {
    ssize_t count = recv(client.fd, chunk, sizeof(chunk), 0);
    if (count > 0) {
      client.buffer.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Closed or reset by the server.
    if (client.phase == Phase::Silent) {
      ++counters_.timeouts;
    } else if (client.phase == Phase::LoggingIn) {
      Fault(counters_.login_failures);
    } else {
      Fault(counters_.unexpected_closes);
    }
    return Finish(client, now);
  }
  std::size_t start = 0, end;
  while (!client.gone && (end = client.buffer.find('\n', start)) != std::string::npos) {
    OnLine(client, std::string_view(client.buffer).substr(start, end - start), now);
    start = end + 1;
  }
  client.buffer.erase(0, start);
}

void Soak::OnLine(Client& client, std::string_view line, Clock::time_point now) {
  std::optional<Packet> packet;
  try {
    packet = DecodePacket(line);
  } catch (const DecodeError&) {
    return Fault(counters_.unexpected_closes);
  }
  if (!packet) return;
  if (client.phase == Phase::LoggingIn && packet->Type == PacketType::AuthResponse) {
    std::optional<AuthResponsePacket> reply = packet->GetData<AuthResponsePacket>();
    if (!reply || !reply->Ticket) return Fault(counters_.login_failures);
    client.ticket = *reply->Ticket;
    client.phase = Phase::Active;
    --logging_in_;
    ++counters_.logins;
    client.due = now;
    client.ends_at = now + Between<std::chrono::milliseconds>(10s, 60s);
    const int roll = std::uniform_int_distribution<int>(0, 3)(random_);
    client.ending = roll < 2 ? Ending::Close : roll == 2 ? Ending::Reset : Ending::Silence;
  } else if (packet->Type == PacketType::StateUpdate) {
    ++counters_.snapshots;
  }
}

void Soak::Act(Client& client, Clock::time_point now) {
  if (client.gone || now < client.due) return;
  switch (client.phase) {
    case Phase::LoggingIn:
      Fault(counters_.login_failures);
      return Finish(client, now);
    case Phase::Silent:
      Fault(counters_.missed_timeouts);
      return Finish(client, now);
    case Phase::Active:
      break;
  }
  if (now >= client.ends_at) {
    switch (client.ending) {
      case Ending::Close:
        ++counters_.closes;
        return Finish(client, now);
      case Ending::Reset:
        ++counters_.resets;
        return Finish(client, now, true);
      case Ending::Silence:
        client.phase = Phase::Silent;
        client.due = now + kTimeoutPatience;
        return;
    }
  }
  const bool move_switch = client.switch_requests < kMaxSwitchRequests &&
                           std::uniform_int_distribution<int>(0, 3)(random_) == 0;
  if (move_switch) {
    ++client.switch_requests;
    ++counters_.switch_requests;
    Send(client, frames_.switches[std::uniform_int_distribution<std::size_t>(
                     0, frames_.switches.size() - 1)(random_)]);
  } else {
    Send(client, frames_.update);
  }
  client.due = now + Between<std::chrono::milliseconds>(500ms, 1500ms);
}

void Soak::FollowLog() {
  for (const std::string& ticket : log_.TakeRemoved()) registry_.Removed(ticket);
}

Sample Soak::TakeSample(pid_t pid, Clock::time_point start) {
  const Clock::time_point now = Clock::now();
  const ProcessSample status = SampleStatus(pid);
  Sample sample;
  sample.elapsed = std::chrono::duration<double>(now - start).count();
  sample.rss_kib = status.rss_kib;
  sample.threads = status.threads;
  sample.fds = static_cast<int>(OpenDescriptors(pid));
  sample.clients = static_cast<int>(clients_.size());
  sample.logged_in =
      static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                     [](const Client& c) { return c.phase != Phase::LoggingIn; }));
  sample.lingering = registry_.Lingering(now);
  sample.counters = counters_;
  return sample;
}

bool Soak::Growing(const std::vector<Sample>& samples) const {
  const double warm_up =
      std::max(30.0, 0.2 * std::chrono::duration<double>(options_.duration).count());
  const auto first = std::find_if(samples.begin(), samples.end(),
                                  [&](const Sample& s) { return s.elapsed >= warm_up; });
  const std::size_t from = static_cast<std::size_t>(first - samples.begin());
  const std::size_t count = samples.size() - from;
  if (count < 6) {
    std::printf("growth:     too few samples after the %.0f s warm-up to judge\n", warm_up);
    return false;
  }
  const std::size_t third = count / 3;
  bool growing = false;
  std::printf("growth:     means over thirds of the %zu samples after the %.0f s warm-up\n", count,
              warm_up);
  for (const GrowthCheck& check : kGrowthChecks) {
    const double early = Mean(samples, from, from + third, check.metric);
    const double middle = Mean(samples, from + third, from + 2 * third, check.metric);
    const double late = Mean(samples, from + 2 * third, samples.size(), check.metric);
    const double allowance = std::max(check.relative * early, check.absolute);
    const bool grows = middle > early && late > middle && late - early > allowance;
    std::printf("  %-8s %12.1f %12.1f %12.1f  %s\n", check.name, early, middle, late,
                grows ? "KEEPS GROWING" : "steady");
    growing = growing || grows;
  }
  return growing;
}

int Soak::Run() {
  const std::size_t needed = static_cast<std::size_t>(options_.sessions) + 256;
  if (const std::size_t limit = RaiseDescriptorLimit(); limit < needed) {
    throw std::runtime_error(std::to_string(options_.sessions) + " sessions need about " +
                             std::to_string(needed) + " descriptors; the hard limit is " +
                             std::to_string(limit));
  }
  ServerProcess server(ServerProcess::Options{
      .environment =
          TestEnvironment(port_, {{"INACTIVE_TIMEOUT", std::to_string(kIdleTimeoutSeconds)}}),
      .listening_port = port_,
      .keep_lines = false,
      .on_line = [this](std::string_view line) { log_.OnLine(line); },
  });
  std::this_thread::sleep_for(200ms);  // the probe connection comes and goes

  std::ofstream csv(options_.csv);
  if (!csv) throw std::runtime_error("cannot write " + options_.csv);
  csv << "elapsed_s,rss_kib,fds,threads,clients,logged_in,lingering_sessions,logins,snapshots,"
         "switch_requests,closes,resets,timeouts,faults\n";
  std::vector<Sample> samples;  // those taken while the load runs
  const auto write = [&](const Sample& s) {
    const Counters& c = s.counters;
    csv << s.elapsed << ',' << s.rss_kib << ',' << s.fds << ',' << s.threads << ',' << s.clients
        << ',' << s.logged_in << ',' << s.lingering << ',' << c.logins << ',' << c.snapshots << ','
        << c.switch_requests << ',' << c.closes << ',' << c.resets << ',' << c.timeouts << ','
        << c.faults << std::endl;
  };

  std::printf("keldane-soak: %d sessions for %lld s, server pid %d on 127.0.0.1:%u, CSV %s\n",
              options_.sessions, static_cast<long long>(options_.duration.count()), server.Pid(),
              static_cast<unsigned>(port_), options_.csv.c_str());
  const Clock::time_point start = Clock::now();
  const Sample baseline = TakeSample(server.Pid(), start);
  samples.push_back(baseline);
  write(baseline);
  const Clock::time_point end = start + options_.duration;
  Clock::time_point next_sample = start + options_.sample_every;
  std::vector<pollfd> polled;
  while (Clock::now() < end && server.Running()) {
    Clock::time_point now = Clock::now();
    for (int i = 0; i < kSpawnsPerPass && static_cast<int>(clients_.size()) < options_.sessions;
         ++i) {
      Spawn(now);
    }
    polled.clear();
    for (const Client& client : clients_) polled.push_back({client.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), 20) < 0 && errno != EINTR) {
      throw std::runtime_error("poll failed");
    }
    now = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) Receive(clients_[i], now);
      Act(clients_[i], now);
    }
    std::erase_if(clients_, [](const Client& client) { return client.gone; });
    FollowLog();
    if (now >= next_sample && server.Running()) {
      const Sample sample = TakeSample(server.Pid(), start);
      samples.push_back(sample);
      write(sample);
      next_sample += options_.sample_every;
      if (samples.size() % 6 == 1) {
        std::printf(
            "%6.0f s  rss %6ld KiB  fds %5d  threads %2d  clients %5d  logins %7ld  "
            "lingering %d  faults %ld\n",
            sample.elapsed, sample.rss_kib, sample.fds, sample.threads, sample.clients,
            sample.counters.logins, sample.lingering, sample.counters.faults);
        std::fflush(stdout);
      }
    }
  }
  if (!server.Running()) {
    std::printf("\nTHE SERVER HAS EXITED after %.0f s (%s); its last lines:\n",
                std::chrono::duration<double>(Clock::now() - start).count(),
                server.Ending().c_str());
    for (const std::string& line : log_.LastLines()) std::printf("  %s\n", line.c_str());
    std::printf("verdict:    FAIL\n");
    return 1;
  }

  // Teardown: every client closes; every session must leave the registry.
  const Clock::time_point closing = Clock::now();
  for (Client& client : clients_) Finish(client, closing);
  clients_.clear();
  const Clock::time_point teardown_deadline = closing + kTeardownPatience;
  while (registry_.Open() > 0 && Clock::now() < teardown_deadline) {
    std::this_thread::sleep_for(50ms);
    FollowLog();
  }
  std::this_thread::sleep_for(500ms);  // the last handlers finish after their log line
  FollowLog();
  const Sample after = TakeSample(server.Pid(), start);
  write(after);

  const std::vector<std::string> complaints = log_.Complaints();
  const Counters& c = counters_;
  std::printf("\nsessions:   %ld logins, %ld snapshots answered, %ld switch requests\n", c.logins,
              c.snapshots, c.switch_requests);
  std::printf("endings:    %ld closed, %ld reset, %ld timed out by the server\n", c.closes,
              c.resets, c.timeouts);
  std::printf(
      "faults:     %ld connect, %ld login, %ld unexpected close, %ld missed time-out, "
      "%ld send (not held against the run)\n",
      c.connect_failures, c.login_failures, c.unexpected_closes, c.missed_timeouts,
      c.send_failures);
  long rss_max = 0;
  int fds_max = 0, threads_max = 0;
  for (const Sample& s : samples) {
    rss_max = std::max(rss_max, s.rss_kib);
    fds_max = std::max(fds_max, s.fds);
    threads_max = std::max(threads_max, s.threads);
  }
  std::printf(
      "server:     before: rss %ld KiB, %d fds, %d threads; peak: rss %ld KiB, %d fds, "
      "%d threads; after teardown: rss %ld KiB, %d fds, %d threads\n",
      baseline.rss_kib, baseline.fds, baseline.threads, rss_max, fds_max, threads_max,
      after.rss_kib, after.fds, after.threads);
  std::printf("registry:   %zu sessions still registered after every connection closed\n",
              registry_.Open());
  std::printf("server log: %zu WARN/ERROR lines\n", complaints.size());
  for (std::size_t i = 0; i < complaints.size() && i < 10; ++i) {
    std::printf("  %s\n", complaints[i].c_str());
  }
  const bool growing = Growing(samples);
  const bool clean = server.Running() && !growing && registry_.Open() == 0 &&
                     after.fds <= baseline.fds && complaints.empty();
  std::printf("verdict:    %s\n", clean ? "PASS" : "FAIL");
  return clean ? 0 : 1;
}

// Parses a positive integer option value; exits with a usage line otherwise.
long PositiveNumber(const char* text, long most) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > most) {
    std::fprintf(stderr, "keldane-soak: expected a number from 1 to %ld, got %s\n", most, text);
    std::exit(2);
  }
  return value;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  using keldane::bench::PositiveNumber;
  keldane::bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--duration" && has_value) {
      options.duration = std::chrono::seconds(PositiveNumber(argv[++i], 7 * 24 * 3600));
    } else if (argument == "--sessions" && has_value) {
      options.sessions = static_cast<int>(PositiveNumber(argv[++i], 100'000));
    } else if (argument == "--sample" && has_value) {
      options.sample_every = std::chrono::seconds(PositiveNumber(argv[++i], 3600));
    } else if (argument == "--csv" && has_value) {
      options.csv = argv[++i];
    } else if (argument == "--seed" && has_value) {
      options.seed = static_cast<unsigned>(PositiveNumber(argv[++i], 1'000'000'000));
    } else {
      std::fprintf(stderr,
                   "usage: keldane-soak [--duration SECONDS] [--sessions N] [--sample SECONDS]\n"
                   "                    [--csv FILE] [--seed N]   (defaults 180, 2000, 5, "
                   "soak.csv, 1)\n");
      return 2;
    }
  }
  try {
    return keldane::bench::Soak(options).Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-soak: %s\n", error.what());
    return 2;
  }
}
