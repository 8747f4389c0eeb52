#pragma once

#include <sys/types.h>

namespace keldane::bench {

// What /proc says about a process at one moment.
struct ProcessSample {
  long rss_kib = 0;  // VmRSS
  int threads = 0;
};

// Reads /proc/<pid>/status. Throws std::runtime_error when it cannot.
ProcessSample SampleStatus(pid_t pid);

// User plus system CPU time of the process so far, in seconds.
double CpuSeconds(pid_t pid);

// How many file descriptors the process has open (entries of /proc/<pid>/fd).
int OpenDescriptors(pid_t pid);

// Raises this process's descriptor limit, which a child inherits, to the hard
// limit; throws std::runtime_error when `needed` descriptors do not fit under
// it, saying how many do.
void RaiseDescriptorLimit(long needed);

}  // namespace keldane::bench
