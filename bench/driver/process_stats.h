#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace keldane::bench {

// The drivers' clock, and a span of it in seconds.
using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// What /proc says about a process at one moment.
struct ProcessSample {
  long rss_kib = 0;
  int threads = 0;
};

// VmRSS and Threads of /proc/<pid>/status. Throws std::runtime_error when the
// process is gone.
ProcessSample SampleStatus(pid_t pid);

// User plus system CPU time of the process so far, in seconds.
double CpuSeconds(pid_t pid);

// The same for this process, every thread of it, to the microsecond.
double OwnCpuSeconds();

// CPU time of every thread of the process so far, in seconds, to the
// nanosecond (the sum of /proc/<pid>/task/<tid>/schedstat). Throws
// std::runtime_error when its threads cannot be read.
double CpuSecondsExact(pid_t pid);

// One thread of a process: its id, its name (/proc/<pid>/task/<tid>/comm)
// and its CPU time so far, in seconds, to the nanosecond (schedstat).
struct ThreadCpu {
  pid_t tid = 0;
  std::string name;
  double seconds = 0;
};

// Every thread of the process now, by ascending id. Throws
// std::runtime_error when its threads cannot be read.
std::vector<ThreadCpu> ThreadCpuTimes(pid_t pid);

// Descriptors the process has open now (the entries of /proc/<pid>/fd).
std::size_t OpenDescriptors(pid_t pid);

// Raises this process's soft descriptor limit (inherited by its children) to
// the hard limit and returns it.
std::size_t RaiseDescriptorLimit();

// The time below which `fraction` of `samples` lie, in milliseconds (the
// sorted sample at index size * fraction, the last one for 1); 0 when there
// are none.
double PercentileMs(std::vector<std::chrono::steady_clock::duration> samples, double fraction);

}  // namespace keldane::bench
