#include "metrics/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace keldane {
namespace {

// The fields of /proc/self/stat from the third (state) on: the second, the
// command name, is in parentheses and may itself hold blanks and parentheses.
std::vector<std::string> StatFieldsFromState() {
  std::ifstream file("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return fields;
  std::istringstream rest(text.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Field `number` of /proc/self/stat (counted from 1, as proc(5) does).
std::optional<std::uint64_t> StatField(const std::vector<std::string>& from_state, int number) {
  const auto index = static_cast<std::size_t>(number - 3);
  if (index >= from_state.size()) return std::nullopt;
  const std::string& text = from_state[index];
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds since the Unix epoch at which the system booted ("btime").
std::optional<double> BootTime() {
  std::ifstream file("/proc/stat");
  std::string key;
  while (file >> key) {
    if (key == "btime") {
      double seconds = 0;
      if (file >> seconds) return seconds;
      return std::nullopt;
    }
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// CPU time, resident memory and start time, from /proc/self/stat: utime and
// stime (fields 14 and 15) and starttime (22) in clock ticks, rss (24) in
// pages.
void ReadStat(ProcessStats& stats) {
  const std::vector<std::string> fields = StatFieldsFromState();
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (ticks_per_second <= 0 || page_size <= 0) return;
  const auto ticks = static_cast<double>(ticks_per_second);
  const std::optional<std::uint64_t> utime = StatField(fields, 14);
  const std::optional<std::uint64_t> stime = StatField(fields, 15);
  if (utime && stime) stats.cpu_seconds = static_cast<double>(*utime + *stime) / ticks;
  if (const std::optional<std::uint64_t> rss = StatField(fields, 24)) {
    stats.resident_memory_bytes = *rss * static_cast<std::uint64_t>(page_size);
  }
  const std::optional<std::uint64_t> start = StatField(fields, 22);
  const std::optional<double> boot = BootTime();
  if (start && boot) stats.start_time_seconds = *boot + static_cast<double>(*start) / ticks;
}

std::optional<std::uint64_t> CountOpenDescriptors() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count - 1;  // the directory's own descriptor, open while it is read
}

}  // namespace

ProcessStats ReadProcessStats() {
  ProcessStats stats;
  ReadStat(stats);
  stats.open_fds = CountOpenDescriptors();
  if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    stats.max_fds = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  return stats;
}

}  // namespace keldane
