#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldane::bench {

// CPUs by the kernel's numbers, ascending.
using CpuList = std::vector<int>;

// "0-1,4" as {0, 1, 4}; nullopt when the text is not such a list.
std::optional<CpuList> ParseCpuList(std::string_view text);

// {0, 1, 4} as "0-1,4".
std::string CpuListText(const CpuList& cpus);

// The CPUs this thread may run on now.
CpuList AllowedCpus();

// Where a driver and the servers it starts run. With `server_cpus` given,
// the servers run on those and the driver on every other CPU it may use, so
// that the driver never takes the servers' CPUs; otherwise both share every
// CPU. Throws std::runtime_error when `server_cpus` leaves the driver none,
// or names a CPU it may not use.
struct CpuPlacement {
  CpuList server;  // empty: the driver's
  CpuList driver;

  static CpuPlacement Split(const std::optional<CpuList>& server_cpus);
  // Restricts this thread, and the threads it makes from now on, to `driver`.
  void PinDriver() const;
  // How the placement reads in a report: "server on CPUs 0-1, driver on 2-14".
  std::string Describe() const;
};

}  // namespace keldane::bench
