#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"

namespace keldane::bench {

// How the browser's page was served within one window of time.
struct BrowserFigures {
  int seconds = 0;         // seconds the page reported on
  int snapshots = 0;       // snapshots its WebSocket received in them
  int seconds_closed = 0;  // of them, seconds without an open session
};

// The map's page in Chromium as a second watcher (tests/browser/watch.mjs,
// under node), logged in to the web port at `port`: it reports, once a
// second, the snapshots the page received (it asks for about ten a second).
// Runs from construction until its destruction, which ends the browser.
//
// Figures is thread-safe.
class BrowserWatcher {
 public:
  explicit BrowserWatcher(std::uint16_t port);
  ~BrowserWatcher();
  BrowserWatcher(const BrowserWatcher&) = delete;
  BrowserWatcher& operator=(const BrowserWatcher&) = delete;

  BrowserFigures Figures(Clock::time_point from, Clock::time_point to) const;

 private:
  struct Second {
    Clock::time_point at;
    int snapshots;
    bool open;
  };

  void Read();

  pid_t pid_ = -1;
  int output_ = -1;
  mutable std::mutex mutex_;
  std::vector<Second> seconds_;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace keldane::bench
