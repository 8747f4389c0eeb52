#pragma once

#include <algorithm>
#include <asio/wait_traits.hpp>
#include <chrono>

namespace keldane::testing {

// A clock that a test moves by hand, for the timers of code that takes its
// clock as a parameter: its time stands still until Advance. asio's timers on
// it wait at most a millisecond of real time at once before they look at it
// again, so a test that advances it and runs its io_context sees them fire
// without waiting for real time to pass.
//
// One per test binary; use it from the test's thread only.
struct ManualClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept { return current; }
  static void Advance(duration by) { current += by; }

  static inline time_point current{};
};

}  // namespace keldane::testing

template <>
struct asio::wait_traits<keldane::testing::ManualClock> {
  using Clock = keldane::testing::ManualClock;
  static Clock::duration to_wait_duration(const Clock::duration& left) {
    return std::clamp<Clock::duration>(left, Clock::duration::zero(), std::chrono::milliseconds(1));
  }
  static Clock::duration to_wait_duration(const Clock::time_point& expiry) {
    return to_wait_duration(expiry - Clock::now());
  }
};
