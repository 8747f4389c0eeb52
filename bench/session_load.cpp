// keldane-load: ramps logged-in sessions up against the real server and
// measures from outside what they cost it and how well they are served. It
// starts the release server binary as a child process on a free loopback
// port and, at each step of the ramp, logs in more clients (from 127.0.0.1,
// in rounds of 100), then measures, in this order:
//   - logins a second;
//   - the snapshot round trip with sessions polled one at a time;
//   - the server's CPU time with every session idle;
//   - the ticks each session achieved, from train A's travel between two of
//     its snapshots (8 units a tick on the radius-200 circle), with every
//     session asking once every 3 s;
//   - every session asking for a snapshot once a second: the round trip, the
//     ticks achieved and the server's CPU time;
//   - the server's resident memory per session, from /proc.
// It prints a table, writes it as CSV and draws it as an SVG plot, closes
// the clients, waits for every session's removal, and stops by itself.
//
// Every wait has a deadline; all traffic goes to 127.0.0.1; the server is
// killed when the driver ends, also on failure (and by the kernel should the
// driver itself die).

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/decode_error.h"
#include "loopback.h"
#include "process_stats.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "server_log.h"
#include "server_process.h"
#include "svg_plot.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

const std::vector<int> kDefaultRamp = {1000, 5000, 10000, 19000};
constexpr int kTickRate = 20;  // the server's default, which the child keeps
constexpr double kTrainAUnitsPerTick = 8.0;
constexpr double kTrainARadius = 200.0;  // train A's circle, round (400, 300)
constexpr double kCenterX = 400.0;
constexpr double kCenterY = 300.0;
constexpr int kLoginRound = 100;  // clients connected and answered per round
constexpr int kOneAtATimePolls = 1000;
constexpr auto kIdleWindow = 5s;    // no session asks for anything
constexpr auto kSparsePeriod = 3s;  // each session asks once in this while ticks are measured
constexpr auto kSparseWindow = 10s;
constexpr auto kLoadWindow = 10s;  // every session asks once a second
// Train A is read from a session's snapshots at most this often: far enough
// apart to cost the driver little, close enough that the train has turned
// less than half a lap (3.9 s at full rate) in between.
constexpr auto kTrackInterval = 1500ms;
constexpr int kSpareDescriptors = 64;
constexpr auto kPhasePatience = 120s;
constexpr auto kTeardownPatience = 60s;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// One logged-in client: its socket, what it has read but not yet split into
// lines, its request in flight, and train A's travel as its snapshots show it.
struct Client {
  int fd = -1;
  std::string buffer;
  Clock::time_point sent;
  bool awaiting = false;
  std::optional<double> last_angle;  // of train A, radians
  Clock::time_point first_seen;
  Clock::time_point last_seen;
  double travel = 0;  // units along the circle since first_seen
};

// Reads what `client` has been sent and hands each whole line to `on_line`.
// Returns false when the server closed the connection.
template <class OnLine>
bool Receive(Client& client, OnLine&& on_line) {
  char chunk[16384];
  for (;;) {
    const ssize_t count = recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0) return false;
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.buffer.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    std::size_t end;
    while ((end = client.buffer.find('\n', start)) != std::string::npos) {
      on_line(std::string_view(client.buffer).substr(start, end - start));
      start = end + 1;
    }
    client.buffer.erase(0, start);
  }
}

std::optional<Packet> Decode(std::string_view line) {
  try {
    return DecodePacket(line);
  } catch (const DecodeError&) {
    return std::nullopt;  // not an envelope: skipped like any unwanted line
  }
}

// Notes train A's place in a snapshot that `client` received at `now`,
// unless it did so less than kTrackInterval ago.
void Track(Client& client, const Packet& packet, Clock::time_point now) {
  if (client.last_angle && now - client.last_seen < kTrackInterval) return;
  std::optional<ClientGameStateUpdate> state;
  try {
    state = packet.GetData<ClientGameStateUpdate>();
  } catch (const DecodeError&) {
    return;
  }
  if (!state || state->Trains.empty()) return;
  const ClientTrainState& a = state->Trains.front();
  if (std::abs(std::hypot(a.X - kCenterX, a.Y - kCenterY) - kTrainARadius) > 1e-6) return;
  const double angle = std::atan2(a.Y - kCenterY, a.X - kCenterX);
  if (client.last_angle) {
    // Train A only runs forwards, less than a lap between two snapshots.
    double turned = std::fmod(angle - *client.last_angle, 2 * M_PI);
    if (turned < 0) turned += 2 * M_PI;
    client.travel += turned * kTrainARadius;
  } else {
    client.first_seen = now;
  }
  client.last_angle = angle;
  client.last_seen = now;
}

// What one step of the ramp measured.
struct Step {
  int sessions = 0;
  double logins_per_second = 0;
  double login_p99_ms = 0;
  double one_at_a_time_p50_ms = 0;
  double one_at_a_time_p99_ms = 0;
  double loaded_p50_ms = 0;
  double loaded_p99_ms = 0;
  int asked = 0;
  int answered = 0;
  int late = 0;  // turns skipped because the session's last answer was still due
  // Ticks achieved, in % of the configured rate: with each session asking
  // every few seconds, and with each asking once a second.
  double ticks_median_pct = 0;
  double ticks_min_pct = 0;
  double loaded_ticks_median_pct = 0;
  double cpu_loaded = 0;  // server CPU-seconds a second, sessions asking once a second
  double cpu_idle = 0;    // the same with every session idle
  double rss_kib_per_session = 0;
  int threads = 0;

  double MicrosecondsPerSessionTick(double cpu) const {
    return 1e6 * cpu / (static_cast<double>(sessions) * kTickRate);
  }
};

// The clients of the ramp and the server they talk to.
class Ramp {
 public:
  Ramp(ServerProcess& server, std::uint16_t port) : server_(server), port_(port) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Fail("epoll_create1 failed");
  }
  ~Ramp() {
    for (Client& client : clients_) close(client.fd);
    close(epoll_);
  }
  Ramp(const Ramp&) = delete;
  Ramp& operator=(const Ramp&) = delete;

  Step Measure(int sessions, long rss_base_kib) {
    Step step;
    step.sessions = sessions;
    LogInUpTo(sessions, step);
    std::this_thread::sleep_for(1s);  // the new sessions' first ticks settle
    PollOneAtATime(step);

    const double idle_start = CpuSeconds(server_.Pid());
    std::this_thread::sleep_for(kIdleWindow);
    step.cpu_idle = (CpuSeconds(server_.Pid()) - idle_start) / Seconds(kIdleWindow);

    std::vector<Clock::duration> latencies;
    Poll(kSparsePeriod, kSparseWindow, latencies);
    TicksAchieved(step.ticks_median_pct, step.ticks_min_pct);

    latencies.clear();
    const double load_start = CpuSeconds(server_.Pid());
    const Clock::time_point load_began = Clock::now();
    step.late = Poll(1s, kLoadWindow, latencies);
    step.cpu_loaded = (CpuSeconds(server_.Pid()) - load_start) / Seconds(Clock::now() - load_began);
    step.asked = static_cast<int>(latencies.size()) + static_cast<int>(awaiting_);
    step.answered = static_cast<int>(latencies.size());
    step.loaded_p50_ms = PercentileMs(latencies, 0.5);
    step.loaded_p99_ms = PercentileMs(latencies, 0.99);
    double slowest = 0;
    TicksAchieved(step.loaded_ticks_median_pct, slowest);

    const ProcessSample sample = SampleStatus(server_.Pid());
    step.rss_kib_per_session =
        static_cast<double>(sample.rss_kib - rss_base_kib) / static_cast<double>(sessions);
    step.threads = sample.threads;
    return step;
  }

  std::size_t Size() const { return clients_.size(); }

 private:
  // Logs clients in, in rounds, until `sessions` are logged in.
  void LogInUpTo(int sessions, Step& step) {
    const std::string login = LoginFrame();
    std::vector<Clock::duration> latencies;
    const Clock::time_point start = Clock::now();
    const int before = static_cast<int>(clients_.size());
    while (static_cast<int>(clients_.size()) < sessions) {
      if (Clock::now() > start + kPhasePatience) Fail("the logins took too long");
      const std::size_t from = clients_.size();
      const int round = std::min(kLoginRound, sessions - static_cast<int>(from));
      for (int i = 0; i < round; ++i) {
        const int fd = ConnectLoopback(port_);
        if (fd < 0) Fail("connecting client " + std::to_string(clients_.size()) + " failed");
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{.events = EPOLLIN, .data = {.u64 = clients_.size()}};
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        clients_.emplace_back().fd = fd;
      }
      for (std::size_t i = from; i < clients_.size(); ++i) Send(clients_[i], login);
      if (!AwaitAnswers(latencies, Clock::now() + kPhasePatience)) {
        Fail("a login was not answered");
      }
    }
    const Clock::duration wall = Clock::now() - start;
    step.logins_per_second = (sessions - before) / Seconds(wall);
    step.login_p99_ms = PercentileMs(latencies, 0.99);
  }

  // Asks one session at a time, each waiting for its answer.
  void PollOneAtATime(Step& step) {
    std::vector<Clock::duration> latencies;
    for (int i = 0; i < kOneAtATimePolls; ++i) {
      Client& client = clients_[static_cast<std::size_t>(i) * 7919 % clients_.size()];
      Send(client, request_);
      if (!AwaitAnswers(latencies, Clock::now() + kPhasePatience)) {
        Fail("a snapshot was not answered");
      }
    }
    step.one_at_a_time_p50_ms = PercentileMs(latencies, 0.5);
    step.one_at_a_time_p99_ms = PercentileMs(latencies, 0.99);
  }

  // Every session asks once each `period`, at its own moment of it, for
  // `window`; then the answers still due are awaited (a few seconds at most).
  // A session whose last answer is not in when its turn comes skips the
  // turn; returns how many turns were skipped.
  int Poll(Clock::duration period, Clock::duration window,
           std::vector<Clock::duration>& latencies) {
    for (Client& client : clients_) client.last_angle.reset(), client.travel = 0;
    const std::size_t count = clients_.size();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + window;
    std::size_t next = 0;
    Clock::time_point round = start;
    int skipped = 0;
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
      for (;;) {
        const Clock::time_point due = round + period * next / count;
        if (due > now || due >= end) break;
        Client& client = clients_[next];
        if (client.awaiting) {
          ++skipped;
        } else {
          Send(client, request_);
        }
        if (++next == count) next = 0, round += period;
      }
      Pump(1ms, latencies);
    }
    AwaitAnswers(latencies, Clock::now() + 5s);
    return skipped;
  }

  // The ticks each session achieved over the last Poll, as train A's travel
  // shows it, in % of the configured rate: the median and the slowest.
  void TicksAchieved(double& median_pct, double& slowest_pct) const {
    std::vector<double> rates;
    for (const Client& client : clients_) {
      const double span = Seconds(client.last_seen - client.first_seen);
      if (!client.last_angle || span < 2.0) continue;
      rates.push_back(100 * client.travel / kTrainAUnitsPerTick / span / kTickRate);
    }
    std::sort(rates.begin(), rates.end());
    median_pct = rates.empty() ? 0 : rates[rates.size() / 2];
    slowest_pct = rates.empty() ? 0 : rates.front();
  }

  void Send(Client& client, const std::string& frame) {
    client.sent = Clock::now();
    client.awaiting = true;
    ++awaiting_;
    if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      Fail("a request could not be sent");
    }
  }

  // Waits up to `wait` for answers and takes those that came.
  void Pump(Clock::duration wait, std::vector<Clock::duration>& latencies) {
    epoll_event events[256];
    const int timeout =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    const int ready = epoll_wait(epoll_, events, 256, timeout);
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      Client& client = clients_[events[i].data.u64];
      const bool open = Receive(client, [&](std::string_view line) {
        const std::optional<Packet> packet = Decode(line);
        if (!packet || !client.awaiting) return;
        if (packet->Type != PacketType::StateUpdate && packet->Type != PacketType::AuthResponse) {
          return;  // a flag packet, say
        }
        if (packet->Type == PacketType::StateUpdate) Track(client, *packet, now);
        client.awaiting = false;
        --awaiting_;
        latencies.push_back(now - client.sent);
      });
      if (!open) Fail("the server closed a session");
    }
  }

  // Waits until no client awaits an answer; false when `deadline` came first.
  bool AwaitAnswers(std::vector<Clock::duration>& latencies, Clock::time_point deadline) {
    while (awaiting_ > 0) {
      if (Clock::now() >= deadline) return false;
      Pump(10ms, latencies);
    }
    return true;
  }

  ServerProcess& server_;
  const std::uint16_t port_;
  int epoll_ = -1;
  std::vector<Client> clients_;
  std::size_t awaiting_ = 0;  // clients with a request in flight
  const std::string request_ = SnapshotRequestFrame();
};

void PrintStep(const Step& step) {
  std::printf(
      "%8d %9.0f %8.2f %8.2f %8.2f %8.2f %6d/%-6d %7.1f %7.1f %7.1f %7.3f %7.3f %7.2f %7.2f "
      "%8.2f %3d\n",
      step.sessions, step.logins_per_second, step.one_at_a_time_p50_ms, step.one_at_a_time_p99_ms,
      step.loaded_p50_ms, step.loaded_p99_ms, step.answered, step.asked + step.late,
      step.ticks_median_pct, step.ticks_min_pct, step.loaded_ticks_median_pct, step.cpu_idle,
      step.cpu_loaded, step.MicrosecondsPerSessionTick(step.cpu_idle),
      step.MicrosecondsPerSessionTick(step.cpu_loaded), step.rss_kib_per_session, step.threads);
  std::fflush(stdout);
}

void WriteCsv(const std::string& path, const std::vector<Step>& steps) {
  std::ofstream csv(path);
  if (!csv) Fail("cannot write " + path);
  csv << "sessions,logins_per_s,login_p99_ms,one_at_a_time_p50_ms,one_at_a_time_p99_ms,"
         "loaded_p50_ms,loaded_p99_ms,answered,asked,late,ticks_median_pct,ticks_min_pct,"
         "loaded_ticks_median_pct,"
         "cpu_idle_s_per_s,cpu_loaded_s_per_s,us_per_session_tick_idle,"
         "us_per_session_tick_loaded,rss_kib_per_session,threads\n";
  for (const Step& s : steps) {
    csv << s.sessions << ',' << s.logins_per_second << ',' << s.login_p99_ms << ','
        << s.one_at_a_time_p50_ms << ',' << s.one_at_a_time_p99_ms << ',' << s.loaded_p50_ms << ','
        << s.loaded_p99_ms << ',' << s.answered << ',' << s.asked << ',' << s.late << ','
        << s.ticks_median_pct << ',' << s.ticks_min_pct << ',' << s.loaded_ticks_median_pct << ','
        << s.cpu_idle << ',' << s.cpu_loaded << ',' << s.MicrosecondsPerSessionTick(s.cpu_idle)
        << ',' << s.MicrosecondsPerSessionTick(s.cpu_loaded) << ',' << s.rss_kib_per_session << ','
        << s.threads << '\n';
  }
}

void WriteSvg(const std::string& path, const std::vector<Step>& steps, const std::string& caption) {
  Chart cpu{"Server CPU per session-tick",
            "microseconds",
            {},
            {{"sessions idle", {}}, {"each asking once a second", {}}},
            0.8};
  Chart rss{"Server RSS per session", "KiB", {}, {{"", {}}}, 4};
  Chart ticks{"Ticks achieved",
              "% of TICK_RATE",
              {},
              {{"median session", {}}, {"slowest session", {}}, {"median at 1 request/s", {}}},
              99,
              110};
  for (const Step& step : steps) {
    for (Chart* chart : {&cpu, &rss, &ticks}) chart->xs.push_back(step.sessions);
    cpu.series[0].ys.push_back(step.MicrosecondsPerSessionTick(step.cpu_idle));
    cpu.series[1].ys.push_back(step.MicrosecondsPerSessionTick(step.cpu_loaded));
    rss.series[0].ys.push_back(step.rss_kib_per_session);
    ticks.series[0].ys.push_back(step.ticks_median_pct);
    ticks.series[1].ys.push_back(step.ticks_min_pct);
    ticks.series[2].ys.push_back(step.loaded_ticks_median_pct);
  }
  std::ofstream svg(path);
  if (!svg) Fail("cannot write " + path);
  svg << DrawCharts({cpu, rss, ticks}, "sessions", caption);
}

// The command line.
struct Options {
  std::vector<int> ramp = kDefaultRamp;
  std::string csv = "keldane-load.csv";
  std::string svg = "keldane-load.svg";
};

int Run(const Options& options) {
  const std::size_t limit = RaiseDescriptorLimit();
  const int most = *std::max_element(options.ramp.begin(), options.ramp.end());
  if (static_cast<std::size_t>(most) + kSpareDescriptors > limit) {
    Fail(std::to_string(most) + " sessions need about " + std::to_string(most + kSpareDescriptors) +
         " file descriptors, but the hard limit (ulimit -Hn) is " + std::to_string(limit));
  }
  const std::uint16_t port = FreeLoopbackPort();
  const std::string removed_start(kSessionRemovedStart);
  ServerProcess server(ServerProcess::Options{
      .environment = TestEnvironment(port, {{"INACTIVE_TIMEOUT", "86400"}}),
      .listening_port = port,
      .keep_lines = false,
      .tallied = {kSessionStarted, removed_start, kWarnLines, kErrorLines},
  });
  std::this_thread::sleep_for(200ms);  // the probe connection comes and goes
  const long rss_base = SampleStatus(server.Pid()).rss_kib;

  std::printf(
      "keldane-load: ramp to %d sessions, server pid %d on 127.0.0.1:%u, %ld CPUs, "
      "TICK_RATE %d\n\n",
      most, server.Pid(), static_cast<unsigned>(port), sysconf(_SC_NPROCESSORS_ONLN), kTickRate);
  std::printf("%8s %9s %8s %8s %8s %8s %13s %7s %7s %7s %7s %7s %7s %7s %8s %3s\n", "sessions",
              "logins/s", "1by1 p50", "1by1 p99", "1/s p50", "1/s p99", "answered", "ticks%",
              "min%", "ticks%", "CPU idl", "CPU 1/s", "us/tick", "us/tick", "KiB/sess", "thr");
  std::printf("%8s %9s %8s %8s %8s %8s %13s %7s %7s %7s %7s %7s %7s %7s %8s %3s\n", "", "", "ms",
              "ms", "ms", "ms", "at 1/s", "median", "", "at 1/s", "s/s", "s/s", "idle", "1/s", "",
              "");
  std::vector<Step> steps;
  {
    Ramp ramp(server, port);
    for (int sessions : options.ramp) {
      if (!server.Running()) break;
      steps.push_back(ramp.Measure(sessions, rss_base));
      PrintStep(steps.back());
    }
  }  // every client closes here
  const bool running = server.Running();
  const std::uint64_t started = server.Tally(kSessionStarted).lines;
  const std::uint64_t removed = server.WaitForTally(removed_start, started, kTeardownPatience);
  const std::uint64_t complaints = server.Tally(kWarnLines).lines + server.Tally(kErrorLines).lines;

  std::ostringstream caption;
  caption << "keldane-load, server and driver on the same " << sysconf(_SC_NPROCESSORS_ONLN)
          << " CPUs, TICK_RATE 20; ticks measured with each session asking every 3 s; dashed: "
             "the targets";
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

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  using keldane::bench::Options;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if ((argument == "--ramp" || argument == "--sessions") && has_value) {
      const std::optional<std::vector<int>> ramp = keldane::bench::ParseRamp(argv[++i]);
      if (!ramp) {
        std::fprintf(stderr,
                     "keldane-load: %s wants ascending session counts such as "
                     "1000,5000,10000\n",
                     argument.c_str());
        return 2;
      }
      options.ramp = *ramp;
    } else if (argument == "--csv" && has_value) {
      options.csv = argv[++i];
    } else if (argument == "--svg" && has_value) {
      options.svg = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: keldane-load [--ramp N,N,...] [--csv FILE] [--svg FILE]\n"
                   "  default ramp 1000,5000,10000,19000; --sessions N runs one step;\n"
                   "  writes keldane-load.csv and keldane-load.svg unless told otherwise\n");
      return 2;
    }
  }
  try {
    return keldane::bench::Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-load: %s\n", error.what());
    return 2;
  }
}
