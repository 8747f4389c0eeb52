#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/logger.h"

namespace keldane {

// Keeps one source of log lines (a client's address, a session) from
// flooding the log, the way journald's RateLimitBurst does: in each one-second
// window a source's first `burst` lines go through verbatim and the rest are
// only counted; the writer then reports the count in one line a second.
//
// Time comes in as an argument, so tests drive it by hand. Thread-safe.
class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // The window in which a source may write `burst` lines.
  static constexpr std::chrono::seconds kWindow{1};

  explicit LogRateLimiter(std::int32_t burst);

  // Whether a line from `source` (one with a name) written at `now` goes
  // out; counts it as suppressed when it does not. Sources are told apart by
  // their names.
  bool Admit(const LogSource& source, Clock::time_point now);

  // The sources that had lines suppressed since the last call, with their
  // counts, in no particular order; resets the counts. Forgets the sources
  // whose window has ended with nothing to report, so only sources that
  // wrote within the last window are held.
  std::vector<std::pair<std::string, std::uint64_t>> TakeSuppressed(Clock::time_point now);

  // Sources held now.
  std::size_t SourceCount() const;

 private:
  struct Window {
    Clock::time_point start;
    std::int32_t written = 0;
    std::uint64_t suppressed = 0;
  };
  // A source held, by a copy that keeps its name, which is its key, alive:
  // holding a source copies no text.
  struct Held {
    LogSource source;
    Window window;
  };

  const std::int32_t burst_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string_view, Held> sources_;  // guarded by mutex_
};

}  // namespace keldane
