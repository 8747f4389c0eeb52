#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"

namespace keldane::harness {

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The full path of `name` on PATH (or in /usr/sbin, where Debian puts
// HAProxy), or nullopt.
std::optional<std::string> FindProgram(std::string_view name);

// A real component other than the server (Prometheus, HAProxy) run as a
// child process with `arguments` and exactly `environment`; its standard
// output is read on a thread and kept, its standard error is this
// process's. Stopped with SIGTERM, then SIGKILL if it lingers, when the
// object goes (and killed by the kernel should the thread that started it
// end first). Throws std::runtime_error when it cannot be started.
//
// Thread-safe.
class ExternalProgram {
 public:
  ExternalProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const Environment& environment);
  ~ExternalProgram();
  ExternalProgram(const ExternalProgram&) = delete;
  ExternalProgram& operator=(const ExternalProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // False once it has exited (and been reaped).
  bool Running();
  // Its standard output so far.
  std::string Output() const;

 private:
  explicit ExternalProgram(StartedProcess started);

  const pid_t pid_;
  const int output_fd_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;   // guarded by mutex_
  bool exited_ = false;  // guarded by mutex_
};

}  // namespace keldane::harness
