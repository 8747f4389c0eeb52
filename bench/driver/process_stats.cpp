#include "process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
  // A process that exists has at least one thread, so 0 means the line was never read.
  if (sample.threads == 0) {
    throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/status");
  }
  return sample;
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces and parentheses, so the search runs from the end for
  // the last one.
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
  // Both fields count clock ticks: 250 ticks at 100 per second are 2.5 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double CpuSecondsExact(pid_t pid) {
  double seconds = 0;
  for (const ThreadCpu& thread : ThreadCpuTimes(pid)) seconds += thread.seconds;
  return seconds;
}

std::vector<ThreadCpu> ThreadCpuTimes(pid_t pid) {
  std::error_code ec;
  std::vector<ThreadCpu> threads;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadCpu& thread = threads.emplace_back();
    thread.tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, thread.name);
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long on_cpu = 0;
    if (schedstat >> on_cpu) thread.seconds = static_cast<double>(on_cpu) / 1e9;
  }
  if (ec) throw std::runtime_error("cannot read the threads of process " + std::to_string(pid));
  std::sort(threads.begin(), threads.end(),
            [](const ThreadCpu& a, const ThreadCpu& b) { return a.tid < b.tid; });
  return threads;
}

std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  // The error_code overloads keep a vanished process or a denied directory from throwing; the
  // count so far is returned, 0 if it never opened.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  // The cap keeps an unlimited setting from coming back as a huge number.
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

double PercentileMs(std::vector<std::chrono::steady_clock::duration> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // With 200 samples, a fraction of 0.5 picks index 100, while 1 would give 200 and is held to
  // 199.
  const auto index = std::min(
      samples.size() - 1, static_cast<std::size_t>(static_cast<double>(samples.size()) * fraction));
  return std::chrono::duration<double, std::milli>(samples[index]).count();
}

}  // namespace keldane::bench
