#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace keldane {

// How many of the pool's workers new connections are spread over: as few as
// the work of late needs, each kept at most about nine tenths busy, and more
// as the work grows. A worker wakes for its own sessions only (their ticks,
// their requests), so sessions gathered on few workers cost few wake-ups,
// while under load every worker takes its share. Connections stay on the
// worker they were accepted onto; only where the next ones go follows the
// work.
//
// The work is the CPU time of all the workers together, sampled once a
// window at most; time comes in as an argument, so tests drive it by hand.
// Used by one thread.
class WorkerSpread {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the work is averaged over before the spread is decided again.
  static constexpr std::chrono::milliseconds kWindow{100};
  // The share of a worker's time that the work fills before one more
  // worker takes new connections.
  static constexpr double kBusyShare = 0.9;

  // `workers`: the pool's size, at least 1; the spread starts at one.
  explicit WorkerSpread(std::size_t workers);

  // Whether a window has passed since the last sample, so that Sample
  // should be given the workers' CPU time now.
  bool Due(Clock::time_point now) const;

  // Takes the workers' CPU time altogether at `now` and decides the spread
  // anew from the work since the last sample (the first sample only starts
  // the count).
  void Sample(Clock::time_point now, std::chrono::nanoseconds cpu);

  // The workers new connections go to: the first Awake() of the pool.
  std::size_t Awake() const { return awake_; }

  // The same with `pending` connections not yet logged in: never fewer
  // than one worker for each kPendingPerWorker of those, the pool at most.
  // A flood of connections that never log in costs no CPU until it ends,
  // and then all at once: spread over many workers, its end stalls none of
  // them for long.
  std::size_t AwakeFor(std::size_t pending) const;
  static constexpr std::size_t kPendingPerWorker = 1000;

 private:
  const std::size_t workers_;
  std::size_t awake_ = 1;
  std::optional<Clock::time_point> sampled_at_;
  std::chrono::nanoseconds sampled_cpu_{0};
};

}  // namespace keldane
