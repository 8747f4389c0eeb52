#pragma once

#include <sys/types.h>

#include <cstdint>

#include "child_process.h"
#include "cpu_placement.h"

namespace keldane::bench {

// The floor server (keldane-floor) as a child process on `port`, on the CPUs
// `cpus` (empty: the caller's), with `settings` (such as THREADS) added to
// its environment. The constructor returns once it accepts connections and
// throws std::runtime_error when it does not in time; it is killed when the
// object goes.
class FloorChild {
 public:
  FloorChild(std::uint16_t port, const CpuList& cpus, const harness::Environment& settings = {});
  ~FloorChild();
  FloorChild(const FloorChild&) = delete;
  FloorChild& operator=(const FloorChild&) = delete;

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace keldane::bench
