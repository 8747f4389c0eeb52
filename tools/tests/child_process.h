#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keldane::testing {

// What one run of a program gave.
struct ProcessResult {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  std::string Out;  // standard output
  std::string Err;  // standard error
  std::chrono::milliseconds Took{0};
};

// Runs `program` (found on PATH) with `arguments`, with exactly `environment`
// (nullopt: this process's own), `input` on its standard input and then end
// of input. The child runs in a session of its own, without a controlling
// terminal, so nothing can prompt on the terminal the tests run in. Killed
// once `timeout` has passed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::optional<std::map<std::string, std::string>>& environment,
                         const std::string& input = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace keldane::testing
