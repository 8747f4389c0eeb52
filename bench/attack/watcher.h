#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "process_stats.h"

namespace keldane::bench {

// How the watcher was served within one window of time.
struct WatchFigures {
  int snapshots_asked = 0;
  int snapshots_answered = 0;
  double snapshot_p50_ms = 0;
  double snapshot_p99_ms = 0;
  int logins_tried = 0;
  int logins_ok = 0;
  double login_p50_ms = 0;
  // Times the watcher's own session was lost and had to log in again.
  int sessions_lost = 0;
};

// The well-behaved client that watches the server during an attack, from
// 127.0.0.1, on the game port or (`websocket`) as the browser's page does on
// a web port: one logged-in session that asks for a snapshot every 100 ms
// (one at a time), and a fresh login every second on a new connection, which
// is closed once answered. A request not answered within 5 s counts as
// unanswered. Every request is recorded with the time it was made, so that
// figures can be taken for any window.
//
// Runs on two threads of its own from construction until Stop (or its
// destruction). Figures is thread-safe.
class Watcher {
 public:
  explicit Watcher(std::uint16_t port, bool websocket = false);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void Stop();

  // The requests made within [from, to).
  WatchFigures Figures(Clock::time_point from, Clock::time_point to) const;

 private:
  // One request and its answer time, if it had one.
  struct Request {
    Clock::time_point made;
    std::optional<Clock::duration> latency;
  };

  void WatchSnapshots();
  void WatchLogins();
  void Record(std::vector<Request>& requests, Request request);
  // Sleeps until `time` or until stopped; false when stopped.
  bool SleepUntil(Clock::time_point time) const;

  const std::uint16_t port_;
  const bool websocket_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<Request> snapshots_;                // guarded by mutex_
  std::vector<Request> logins_;                   // guarded by mutex_
  std::vector<Clock::time_point> sessions_lost_;  // guarded by mutex_
  std::thread snapshot_thread_;
  std::thread login_thread_;
};

}  // namespace keldane::bench
