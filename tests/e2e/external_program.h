#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldane::testing {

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

// The full path of `name` on PATH, or nullopt.
std::optional<std::string> FindProgram(std::string_view name);

// A real component other than the server (Prometheus, HAProxy) run by a test
// as a child process with `arguments` (the program first) and the test's own
// environment, its standard output and error written to `log_file`. Stopped
// with SIGTERM, then SIGKILL if it lingers, when the object goes. Throws
// std::runtime_error when it cannot be started.
class ExternalProgram {
 public:
  ExternalProgram(std::vector<std::string> arguments, std::filesystem::path log_file);
  ~ExternalProgram();
  ExternalProgram(const ExternalProgram&) = delete;
  ExternalProgram& operator=(const ExternalProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Still running.
  bool Running();
  // What it has written so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::filesystem::path log_file_;
};

// What a program that ran to its end gave.
struct ProgramResult {
  int status = -1;     // exit status, or 128 plus the signal that ended it
  std::string output;  // standard output and error together
};

// Runs `arguments` (the program first) to its end, with `input` on its
// standard input. Throws std::runtime_error when it cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& arguments, std::string_view input);

}  // namespace keldane::testing
