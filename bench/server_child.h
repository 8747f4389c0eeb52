#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keldane::bench {

// The server binary (KELDANE_SERVER_PATH) as a child process listening on a
// loopback port, for the drivers that measure it. Its standard output is
// drained on a thread of its own, so that logging never blocks the server;
// each line, without its line feed, goes to `on_line` on that thread. The
// child is killed when the object goes, and by the kernel should the driver
// itself die.
class ServerChild {
 public:
  // Starts the server with `port`, the given credentials and `environment`
  // (NAME=value entries) added.
  ServerChild(std::uint16_t port, const std::string& user, const std::string& token,
              std::vector<std::string> environment,
              std::function<void(std::string_view line)> on_line);
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  pid_t Pid() const { return pid_; }

  // False once the server has exited (and been reaped).
  bool Running();

  // How the server ended, once it has: its exit status, or 128 plus the
  // signal that ended it.
  std::optional<int> ExitStatus() const { return exit_status_; }

  // Waits until the port accepts connections; throws std::runtime_error when
  // the server exits or does not listen within `timeout`.
  void WaitUntilListening(std::chrono::milliseconds timeout);

 private:
  void Drain(int fd);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::uint16_t port_;
  std::function<void(std::string_view)> on_line_;
  std::thread reader_;
};

}  // namespace keldane::bench
