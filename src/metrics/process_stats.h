#pragma once

#include <cstdint>
#include <optional>

namespace keldane {

// What the operating system says of this process, in the units of the
// Prometheus client libraries' process collector. A figure the system does
// not give is nullopt.
struct ProcessStats {
  std::optional<double> cpu_seconds;  // user and system time
  std::optional<std::uint64_t> resident_memory_bytes;
  std::optional<std::uint64_t> open_fds;
  std::optional<std::uint64_t> max_fds;      // the soft limit
  std::optional<double> start_time_seconds;  // since the Unix epoch
};

// Reads the figures now, from /proc/self and getrlimit. Thread-safe.
ProcessStats ReadProcessStats();

}  // namespace keldane
