#include "floor_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"

namespace keldane::bench {

using namespace std::chrono_literals;

FloorChild::FloorChild(std::uint16_t port, const CpuList& cpus,
                       const harness::Environment& settings) {
  harness::Environment environment = settings;
  environment["PORT"] = std::to_string(port);
  const harness::StartedProcess child =
      harness::StartProcess(KELDANE_FLOOR_PATH, environment, {}, -1, cpus);
  pid_ = child.pid;
  close(child.output);  // the floor writes nothing
  for (const auto start = std::chrono::steady_clock::now(); !harness::CanConnect(port);) {
    if (std::chrono::steady_clock::now() - start > 30s) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      throw std::runtime_error("the floor did not listen on port " + std::to_string(port));
    }
    std::this_thread::sleep_for(10ms);
  }
}

FloorChild::~FloorChild() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace keldane::bench
