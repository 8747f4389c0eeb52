#pragma once

#include <chrono>

namespace keldane::client {

// When a step must be done by.
using Deadline = std::chrono::steady_clock::time_point;

// The time left until `deadline`, never negative.
std::chrono::milliseconds TimeLeft(Deadline deadline);

// For WaitFor: no limit.
inline constexpr std::chrono::milliseconds kNoTimeLimit{-1};

// Waits up to `timeout` for `events` (POLLIN, POLLOUT) on `fd`; false on
// time-out. A signal cuts the wait short (true), so that the caller looks
// again.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout);

}  // namespace keldane::client
