#include "server_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "child_process.h"
#include "loopback.h"

namespace keldane::bench {

ServerChild::ServerChild(std::uint16_t port, const std::string& user, const std::string& token,
                         std::vector<std::string> environment,
                         std::function<void(std::string_view line)> on_line)
    : port_(port), on_line_(std::move(on_line)) {
  environment.push_back("PORT=" + std::to_string(port));
  environment.push_back("ACCESS_USER=" + user);
  environment.push_back("ACCESS_TOKEN=" + token);
  const ChildProcess child = StartChildProcess(KELDANE_SERVER_PATH, std::move(environment));
  pid_ = child.pid;
  reader_ = std::thread([this, fd = child.output] { Drain(fd); });
}

ServerChild::~ServerChild() {
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  reader_.join();
}

bool ServerChild::Running() {
  int status = 0;
  if (!exit_status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  return !exit_status_;
}

void ServerChild::WaitUntilListening(std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (int probe = ConnectLoopback(port_); probe >= 0) {
      close(probe);
      return;
    }
    if (!Running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the server did not start");
    }
    std::this_thread::sleep_for(20ms);
  }
}

void ServerChild::Drain(int fd) {
  std::string pending;
  char chunk[8192];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof(chunk))) > 0) {
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0, end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      on_line_(std::string_view(pending.data() + start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  close(fd);
}

}  // namespace keldane::bench
