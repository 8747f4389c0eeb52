#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "process_stats.h"
#include "server_process.h"

namespace keldane::bench {

// What the server did within one window of time.
struct ServerFigures {
  double seconds = 0;
  std::size_t descriptors_max = 0;
  double rss_start_mib = 0;
  double rss_max_mib = 0;
  double rss_end_mib = 0;
  double cpu_seconds = 0;
  // This process's own CPU time (the watcher, and the attackers that run on
  // its threads), which the server shares the cores with.
  double harness_cpu_seconds = 0;
  double log_lines_per_second = 0;
  double log_bytes_per_second = 0;
};

// Samples the server every 100 ms on a thread of its own, from
// construction until it goes: open descriptors, resident memory and CPU time
// from /proc, the lines and bytes of log read so far, and this process's own
// CPU time. Figures is thread-safe.
class ServerSampler {
 public:
  explicit ServerSampler(const harness::ServerProcess& server);
  ~ServerSampler();
  ServerSampler(const ServerSampler&) = delete;
  ServerSampler& operator=(const ServerSampler&) = delete;

  // Takes one sample now, so that a window can end at this moment.
  void SampleNow();

  // The samples within [from, to]: maxima, the first and last memory, and
  // the CPU time and log written between the first and the last.
  ServerFigures Figures(Clock::time_point from, Clock::time_point to) const;

 private:
  struct Sample {
    Clock::time_point time;
    std::size_t descriptors;
    long rss_kib;
    double cpu_seconds;
    double harness_cpu_seconds;
    std::uint64_t log_lines;
    std::uint64_t log_bytes;
  };

  void Run();

  const harness::ServerProcess& server_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace keldane::bench
