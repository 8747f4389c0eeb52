/*
 * Measures a process from outside by parsing what Linux shows under /proc, and raises the caller's
 * own descriptor limit. The functions share no state, and each sampling call opens its /proc entry
 * afresh, so a caller gets a rate by taking the difference of two samples.
 */
#include "process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace keldane::bench {

ProcessSample SampleStatus(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  ProcessSample sample;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") fields >> sample.rss_kib;
    if (name == "Threads:") fields >> sample.threads;
  }
  // A live process has at least one thread, so zero means the file could not be opened or broke
  // off early.
  if (sample.threads == 0) {
    throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/status");
  }
  return sample;
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces and parentheses, as in `7 (a) b) S 1`, so only the
  // last ')' is sure to end it.
  std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) throw std::runtime_error("cannot read /proc/<pid>/stat");
  // Fields after the command name start at field 3 (state); utime is field
  // 14 and stime field 15.
  std::istringstream fields(text.substr(after_name + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  // Both are in clock ticks: at 100 ticks a second, utime 250 and stime 50 make 3.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// When a process asks about itself, the count includes the descriptor that lists the directory.
int OpenDescriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) throw std::runtime_error("cannot list /proc/" + std::to_string(pid) + "/fd");
  int count = 0;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) break;  // a descriptor closed while we counted
    ++count;
  }
  return count;
}

void RaiseDescriptorLimit(long needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  if (limit.rlim_max != RLIM_INFINITY && static_cast<rlim_t>(needed) > limit.rlim_max) {
    throw std::runtime_error("this run needs about " + std::to_string(needed) +
                             " file descriptors, but the hard limit (ulimit -Hn) is " +
                             std::to_string(limit.rlim_max));
  }
  // Without privileges a process may raise its soft limit up to the hard one, but no further.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

}  // namespace keldane::bench
