// Deadlines, and waiting for a socket with poll.
#include "waiting.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace keldane::client {

std::chrono::milliseconds TimeLeft(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd waiting{fd, events, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
  return ready > 0 || (ready < 0 && errno == EINTR);
}

}  // namespace keldane::client
