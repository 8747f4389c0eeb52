#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace keldane::testing {

using namespace std::chrono_literals;

// Generous bound for anything the tests wait on; waits end as soon as the
// awaited event happens.
inline constexpr std::chrono::milliseconds kPatience = 20s;

using keldane::FreeLoopbackPort;

// The real server binary, run as a child process with exactly the given
// environment, its standard output collected line by line. Killed when the
// object goes.
class ServerProcess {
 public:
  using Environment = std::map<std::string, std::string>;

  // Starts the server; with `wait_until_listening`, also waits until `port`
  // accepts connections.
  ServerProcess(Environment environment, std::optional<std::uint16_t> port,
                bool wait_until_listening = true);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Every line written so far, without line feeds.
  std::vector<std::string> Lines() const;
  // Waits until a line equal to `line` has appeared; true if it did in time.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = kPatience) const;
  // Waits until a line starting with `prefix` has appeared and returns it.
  std::optional<std::string> WaitForLineStartingWith(
      const std::string& prefix, std::chrono::milliseconds timeout = kPatience) const;
  // Waits for the process to exit and returns its exit status, or nullopt.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kPatience);
  // Lines that begin with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

 private:
  void CollectOutput(int fd);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The environment most tests start the server with: credentials set, the
// given port, and whatever else `extra` adds or overrides.
ServerProcess::Environment TestEnvironment(std::uint16_t port,
                                           const ServerProcess::Environment& extra = {});

inline constexpr const char* kTestUser = "operator";
inline constexpr const char* kTestToken = "s3cr3t-t0k3";  // 11 characters

}  // namespace keldane::testing
