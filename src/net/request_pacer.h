#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace keldane {

// Paces the lines one connection's request loop reads: a token bucket that
// holds up to `burst` lines and refills at `rate` lines a second. A line
// counts once for every KiB it has begun, so long lines, which cost more to
// decode, are paced by their size. Past the rate the loop simply reads later,
// so TCP pushes back on the client; no line is dropped or reordered.
//
// Time comes in as an argument, so tests drive it by hand. One per
// connection, used by one thread.
class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts full, at `now`. `rate` and `burst` must be at least 1.
  RequestPacer(std::int32_t rate, std::int32_t burst, Clock::time_point now);

  // The bytes of a line that count as one line.
  static constexpr std::size_t kBytesPerLine = 1024;

  // Takes the turn of a line of `bytes` read at `now`: returns how long the
  // loop must wait before it reads another (zero while the bucket is not
  // empty).
  Clock::duration Take(Clock::time_point now, std::size_t bytes = 0);

 private:
  const double rate_;   // lines per second
  const double burst_;  // lines
  double tokens_;
  Clock::time_point last_;
};

}  // namespace keldane
