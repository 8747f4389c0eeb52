#include "runtime/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace keldane {
namespace {

// CPUs in the affinity mask of this thread, which the worker threads inherit.
std::size_t AffinityCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return std::thread::hardware_concurrency();
  return static_cast<std::size_t>(CPU_COUNT(&mask));
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The smallest quota on the way from the process's cgroup (v2, "0::/path" in
// /proc/self/cgroup) up to the root: a parent's limit binds its children.
std::optional<double> CgroupQuota() {
  const std::string membership = FileText("/proc/self/cgroup");
  const std::size_t start = membership.find("0::/");
  if (start == std::string::npos) return std::nullopt;
  std::string path = membership.substr(start + 3);
  path = path.substr(0, path.find('\n'));
  std::optional<double> tightest;
  for (;;) {
    if (const std::optional<double> quota =
            CpuQuotaOf(FileText("/sys/fs/cgroup" + path + "/cpu.max"))) {
      tightest = std::min(tightest.value_or(*quota), *quota);
    }
    if (path.empty() || path == "/") break;
    path = path.substr(0, path.rfind('/'));
  }
  return tightest;
}

}  // namespace

std::optional<double> CpuQuotaOf(std::string_view cpu_max) {
  if (cpu_max.ends_with('\n')) cpu_max.remove_suffix(1);
  const std::size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  // A positive decimal number that is the whole text, or nullopt.
  const auto positive = [](std::string_view text) -> std::optional<long long> {
    long long value = 0;
    const char* const end = text.data() + text.size();
    if (std::from_chars(text.data(), end, value).ptr != end || value <= 0) return std::nullopt;
    return value;
  };
  const std::optional<long long> quota = positive(cpu_max.substr(0, blank));
  const std::optional<long long> period = positive(cpu_max.substr(blank + 1));
  if (!quota || !period) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::size_t UsableCpus() {
  std::size_t cpus = std::max<std::size_t>(1, AffinityCpus());
  if (const std::optional<double> quota = CgroupQuota()) {
    cpus = std::min(cpus, static_cast<std::size_t>(std::max(1.0, std::ceil(*quota))));
  }
  return cpus;
}

}  // namespace keldane
