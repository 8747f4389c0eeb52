/*
 * Raises the process's descriptor limit through the rlimit calls, and counts open descriptors by
 * listing /proc/self/fd.
 */
#include "net/descriptor_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace keldane {

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Takes the raised value only on success, so a refused raise still returns the soft limit in
    // force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Caps the result at 2^30 = 1073741824, which also makes RLIM_INFINITY a finite number.
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

std::size_t OpenDescriptors() {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace keldane
