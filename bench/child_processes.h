#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldane::bench {

// Runs task(0) to task(count - 1) at once, each in a child process of its
// own (so that each has a descriptor limit of its own), and returns the bytes
// each wrote back, or nullopt for a child that failed or was still running
// at `deadline` (it is killed). A child dies with this process. Call it from
// the main thread: a child's death signal follows the thread that forked it.
std::vector<std::optional<std::string>> RunInChildren(
    int count, const std::function<std::string(int)>& task,
    std::chrono::steady_clock::time_point deadline);

// The same for a task whose result is a plain struct.
template <class Result>
std::vector<std::optional<Result>> RunInChildren(int count, const std::function<Result(int)>& task,
                                                 std::chrono::steady_clock::time_point deadline) {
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

}  // namespace keldane::bench
