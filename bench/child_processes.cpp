#include "child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace keldane::bench {
namespace {

// What one child is and what it has written back so far.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string bytes;
  bool done = false;
};

void WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

std::vector<std::optional<std::string>> RunInChildren(
    int count, const std::function<std::string(int)>& task,
    std::chrono::steady_clock::time_point deadline) {
  std::vector<Child> children(static_cast<std::size_t>(count));
  const pid_t parent = getpid();
  for (int index = 0; index < count; ++index) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      close(pipe_fds[0]);
      WriteAll(pipe_fds[1], task(index));
      _exit(0);
    }
    close(pipe_fds[1]);
    children[static_cast<std::size_t>(index)] = Child{pid, pipe_fds[0], {}, false};
  }

  for (;;) {
    std::vector<pollfd> polled;
    for (const Child& child : children) {
      if (!child.done) polled.push_back({child.fd, POLLIN, 0});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (polled.empty() || left <= 0) break;
    poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(left, 1000)));
    for (Child& child : children) {
      if (child.done) continue;
      pollfd ready{child.fd, POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(child.fd, chunk, sizeof(chunk));
      if (got > 0) {
        child.bytes.append(chunk, static_cast<std::size_t>(got));
      } else {
        child.done = true;
      }
    }
  }

  std::vector<std::optional<std::string>> results;
  for (Child& child : children) {
    if (!child.done) kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.fd);
    const bool clean = child.done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    results.push_back(clean ? std::optional<std::string>(std::move(child.bytes)) : std::nullopt);
  }
  return results;
}

}  // namespace keldane::bench
