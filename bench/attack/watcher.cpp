#include "watcher.h"

#include <algorithm>

#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using harness::ConnectAndLogin;
using harness::TestClient;

constexpr std::uint8_t kWatcherHost = 1;
constexpr auto kSnapshotPeriod = 100ms;
constexpr auto kLoginPeriod = 1s;
constexpr auto kAnswerPatience = 5s;

}  // namespace

Watcher::Watcher(std::uint16_t port, bool websocket)
    : port_(port),
      websocket_(websocket),
      snapshot_thread_([this] { WatchSnapshots(); }),
      login_thread_([this] { WatchLogins(); }) {}

Watcher::~Watcher() { Stop(); }

void Watcher::Stop() {
  stopping_ = true;
  if (snapshot_thread_.joinable()) snapshot_thread_.join();
  if (login_thread_.joinable()) login_thread_.join();
}

WatchFigures Watcher::Figures(Clock::time_point from, Clock::time_point to) const {
  std::lock_guard lock(mutex_);
  WatchFigures figures;
  const auto summarise = [&](const std::vector<Request>& requests, int& asked, int& answered) {
    std::vector<Clock::duration> latencies;
    for (const Request& request : requests) {
      if (request.made < from || request.made >= to) continue;
      ++asked;
      if (request.latency) latencies.push_back(*request.latency);
    }
    answered = static_cast<int>(latencies.size());
    return latencies;
  };
  const std::vector<Clock::duration> snapshots =
      summarise(snapshots_, figures.snapshots_asked, figures.snapshots_answered);
  figures.snapshot_p50_ms = PercentileMs(snapshots, 0.5);
  figures.snapshot_p99_ms = PercentileMs(snapshots, 0.99);
  figures.login_p50_ms =
      PercentileMs(summarise(logins_, figures.logins_tried, figures.logins_ok), 0.5);
  figures.sessions_lost = static_cast<int>(
      std::count_if(sessions_lost_.begin(), sessions_lost_.end(),
                    [&](Clock::time_point lost) { return lost >= from && lost < to; }));
  return figures;
}

void Watcher::WatchSnapshots() {
  const std::string request = harness::SnapshotRequestFrame();
  std::optional<TestClient> session;
  Clock::time_point next = Clock::now();
  while (SleepUntil(next)) {
    next += kSnapshotPeriod;
    if (!session) {
      session = ConnectAndLogin(port_, kWatcherHost, Clock::now() + kAnswerPatience, websocket_);
      continue;
    }
    const Clock::time_point made = Clock::now();
    const Clock::time_point deadline = made + kAnswerPatience;
    const bool answered = session->Send(request, deadline) &&
                          session->WaitFor(PacketType::StateUpdate, deadline).has_value();
    if (stopping_) break;
    Record(snapshots_, Request{made, answered ? std::optional(Clock::now() - made) : std::nullopt});
    if (!answered) {
      session.reset();
      std::lock_guard lock(mutex_);
      sessions_lost_.push_back(Clock::now());
    }
    // A late answer does not bring on a burst of requests to catch up.
    next = std::max(next, Clock::now());
  }
}

void Watcher::WatchLogins() {
  Clock::time_point next = Clock::now();
  while (SleepUntil(next)) {
    next += kLoginPeriod;
    const Clock::time_point made = Clock::now();
    const bool ok =
        ConnectAndLogin(port_, kWatcherHost, made + kAnswerPatience, websocket_).has_value();
    if (stopping_) break;
    Record(logins_, Request{made, ok ? std::optional(Clock::now() - made) : std::nullopt});
    next = std::max(next, Clock::now());
  }
}

void Watcher::Record(std::vector<Request>& requests, Request request) {
  std::lock_guard lock(mutex_);
  requests.push_back(request);
}

bool Watcher::SleepUntil(Clock::time_point time) const {
  while (!stopping_ && Clock::now() < time) {
    std::this_thread::sleep_for(std::min<Clock::duration>(time - Clock::now(), 20ms));
  }
  return !stopping_;
}

}  // namespace keldane::bench
