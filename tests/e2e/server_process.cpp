#include "e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "e2e/test_client.h"

namespace keldane::testing {

ServerProcess::Environment TestEnvironment(std::uint16_t port,
                                           const ServerProcess::Environment& extra) {
  ServerProcess::Environment environment{
      {"PORT", std::to_string(port)},
      {"ACCESS_USER", kTestUser},
      {"ACCESS_TOKEN", kTestToken},
  };
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

ServerProcess::ServerProcess(Environment environment, std::optional<std::uint16_t> port,
                             bool wait_until_listening) {
  // Sanitizer settings pass through, so that a sanitizer report fails loudly.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(KELDANE_SERVER_PATH), nullptr};
    execve(KELDANE_SERVER_PATH, argv, envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  reader_ = std::thread([this, fd = pipe_fds[0]] { CollectOutput(fd); });

  if (wait_until_listening && port) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!TestClient::CanConnect(*port)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("server did not start listening");
      }
      std::this_thread::sleep_for(20ms);
    }
  }
}

ServerProcess::~ServerProcess() {
  if (!exit_status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  reader_.join();
}

void ServerProcess::CollectOutput(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  changed_.notify_all();
}

std::vector<std::string> ServerProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ServerProcess::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& line : Lines()) {
    if (line.starts_with(prefix)) matching.push_back(line);
  }
  return matching;
}

bool ServerProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, timeout, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

std::optional<std::string> ServerProcess::WaitForLineStartingWith(
    const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const std::string& line : lines_) {
      if (line.starts_with(prefix)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace keldane::testing
