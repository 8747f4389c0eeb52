#include "server_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "loopback.h"

namespace keldane::bench {

ServerChild::ServerChild(std::uint16_t port, const std::string& user, const std::string& token,
                         std::vector<std::string> environment,
                         std::function<void(std::string_view line)> on_line)
    : port_(port), on_line_(std::move(on_line)) {
  environment.push_back("PORT=" + std::to_string(port));
  environment.push_back("ACCESS_USER=" + user);
  environment.push_back("ACCESS_TOKEN=" + token);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(KELDANE_SERVER_PATH), nullptr};
    execve(KELDANE_SERVER_PATH, argv, envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  reader_ = std::thread([this, fd = pipe_fds[0]] { Drain(fd); });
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
