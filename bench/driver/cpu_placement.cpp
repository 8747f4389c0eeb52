/*
 * Turns CPU lists from text to numbers and back, and divides the CPUs this process may use between
 * servers and driver. Split starts from the current affinity mask, so it has to run before
 * PinDriver, which narrows that mask. Lists are kept ascending and without duplicates, which
 * CpuListText needs to find its ranges.
 */
#include "cpu_placement.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace keldane::bench {
namespace {

std::optional<int> CpuNumber(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so the "2-3" left over from "1-2-3" is refused. The upper
  // bound keeps later CPU_SET calls inside the mask.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value >= CPU_SETSIZE) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<CpuList> ParseCpuList(std::string_view text) {
  CpuList cpus;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = item.find('-');
    const std::optional<int> first = CpuNumber(item.substr(0, dash));
    const std::optional<int> last =
        dash == std::string_view::npos ? first : CpuNumber(item.substr(dash + 1));
    // An empty item fails here too, since CpuNumber finds no digits in it.
    if (!first || !last || *last < *first) return std::nullopt;
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
  }
  // Overlapping items are allowed: "4,0-1,1" ends as {0, 1, 4}.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

std::string CpuListText(const CpuList& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    // i and j mark the ends of a consecutive run: {0, 1, 4} gives "0-1" with i = 0 and j = 1, then
    // "4" with both at 2.
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(cpus[i]);
    if (j > i) text += '-' + std::to_string(cpus[j]);
    i = j + 1;
  }
  return text;
}

CpuList AllowedCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) throw std::runtime_error("sched_getaffinity");
  CpuList cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

CpuPlacement CpuPlacement::Split(const std::optional<CpuList>& server_cpus) {
  CpuPlacement placement;
  placement.driver = AllowedCpus();
  if (!server_cpus) return placement;
  // Checked before the removal below, which would silently pass over a CPU that is not in the
  // driver's list.
  for (int cpu : *server_cpus) {
    if (std::find(placement.driver.begin(), placement.driver.end(), cpu) ==
        placement.driver.end()) {
      throw std::runtime_error("CPU " + std::to_string(cpu) + " is not one this process may use");
    }
  }
  placement.server = *server_cpus;
  std::erase_if(placement.driver, [&](int cpu) {
    return std::find(server_cpus->begin(), server_cpus->end(), cpu) != server_cpus->end();
  });
  if (placement.driver.empty()) {
    throw std::runtime_error("the servers' CPUs " + CpuListText(placement.server) +
                             " leave the driver none");
  }
  return placement;
}

void CpuPlacement::PinDriver() const {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : driver) CPU_SET(cpu, &mask);
  // Pid 0 means the calling thread. Threads already running keep their own masks, so pin before
  // starting others.
  if (sched_setaffinity(0, sizeof mask, &mask) != 0) throw std::runtime_error("sched_setaffinity");
}

std::string CpuPlacement::Describe() const {
  if (server.empty()) return "server and driver on CPUs " + CpuListText(driver);
  return "server on CPUs " + CpuListText(server) + ", driver on CPUs " + CpuListText(driver);
}

}  // namespace keldane::bench
