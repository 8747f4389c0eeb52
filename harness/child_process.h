#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "patience.h"

// The one way the harness makes child processes, for its three uses: a
// program run to completion with its input given and its output collected, a
// program left running with its standard output piped back (the server and
// its log), and a function run in several children at once whose results
// come back. Every child is killed by the kernel when the thread that made it
// ends, however that ends.
namespace keldane::harness {

// Environment variables by name.
using Environment = std::map<std::string, std::string>;

// What one run of a program gave.
struct ProcessResult {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  std::string Out;  // standard output
  std::string Err;  // standard error
  std::chrono::milliseconds Took{0};
};

// A status of waitpid for a child that has ended, as one number: its exit
// status, or 128 + the signal that ended it.
int ExitStatus(int wait_status);

// Runs `program` (found on PATH) with `arguments`, with exactly `environment`
// (nullopt: this process's own) plus this process's PATH and sanitizer
// settings (so that a sanitizer report fails loudly), `input` on its standard
// input and then end of input. The child runs in a session of its own,
// without a controlling terminal, so nothing can prompt on the terminal the
// tests run in. Killed once `timeout` has passed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::optional<Environment>& environment,
                         const std::string& input = "",
                         std::chrono::milliseconds timeout = kPatience);

// A program left running as a child process, and the read end of a pipe that
// carries its standard output. The caller reads the pipe, closes it, and
// reaps the child.
struct StartedProcess {
  pid_t pid = -1;
  int output = -1;
};

// Starts `program` (a path) with exactly `environment` and `arguments`, its
// standard error on `error_output` (-1: this process's), on the CPUs `cpus`
// (empty: those of the calling thread). Throws std::runtime_error when the
// child cannot be made.
StartedProcess StartProcess(const std::string& program, const Environment& environment,
                            const std::vector<std::string>& arguments = {}, int error_output = -1,
                            const std::vector<int>& cpus = {});

// Runs task(0) to task(count - 1) at once, each in a child process of its
// own (so that each has a descriptor limit of its own), and returns the bytes
// each wrote back, or nullopt for a child that failed or was still running at
// `deadline` (it is killed). Call it from the main thread, which outlives the
// children.
std::vector<std::optional<std::string>> RunInChildren(int count,
                                                      const std::function<std::string(int)>& task,
                                                      Clock::time_point deadline);

// The same for a task whose result is a plain struct.
template <class Result>
std::vector<std::optional<Result>> RunInChildren(int count, const std::function<Result(int)>& task,
                                                 Clock::time_point deadline) {
  static_assert(std::is_trivially_copyable_v<Result>);
  std::vector<std::optional<Result>> results;
  const auto as_bytes = [&task](int index) {
    const Result result = task(index);
    return std::string(reinterpret_cast<const char*>(&result), sizeof(result));
  };
  for (const std::optional<std::string>& bytes : RunInChildren(count, as_bytes, deadline)) {
    std::optional<Result>& result = results.emplace_back();
    if (bytes && bytes->size() == sizeof(Result)) {
      result.emplace();
      std::memcpy(&*result, bytes->data(), sizeof(Result));
    }
  }
  return results;
}

}  // namespace keldane::harness
