/*
 * Runs a program to its end for a test and collects its exit status, both outputs and the time it
 * took. The argument and environment strings are built before the fork, so that the child only has
 * to rearrange descriptors and exec. The parent serves the three pipes from one poll loop until
 * both outputs have ended, and then reaps the child. One deadline covers both stages, and passing
 * it gets the child killed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace keldane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Pipe() {
    // O_CLOEXEC closes the original descriptors at exec, while the copies dup2 makes stay open.
    // Without it the child would hold the write end of its own standard input and never see that
    // input end.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  int fds[2];
};

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::optional<std::map<std::string, std::string>>& environment,
                         const std::string& input, std::chrono::milliseconds timeout) {
  std::vector<std::string> entries;
  if (environment) {
    // Sanitizer settings pass through, so that a sanitizer report fails loudly.
    std::map<std::string, std::string> variables = *environment;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
      // emplace keeps a value the caller has set itself.
      if (const char* value = std::getenv(name)) variables.emplace(name, value);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  // These pointers refer into the strings of `entries`, which must not change from here on.
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  signal(SIGPIPE, SIG_IGN);  // a child that stops reading early fails a write, no more
  Pipe in, out, err;
  const Clock::time_point started = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    dup2(in.fds[0], STDIN_FILENO);
    dup2(out.fds[1], STDOUT_FILENO);
    dup2(err.fds[1], STDERR_FILENO);
    execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in.fds[0]);
  close(out.fds[1]);
  close(err.fds[1]);

  // Feed the input and collect both outputs together, so that no pipe fills.
  ProcessResult result;
  std::size_t written = 0;
  int input_fd = in.fds[1];
  // The child sees end of input only when this end is closed, so empty input closes it right away.
  if (input.empty()) {
    close(input_fd);
    input_fd = -1;
  }
  std::array<std::string*, 2> sinks = {&result.Out, &result.Err};
  std::array<int, 2> outputs = {out.fds[0], err.fds[0]};
  const Clock::time_point deadline = started + timeout;
  bool killed = false;
  // After a kill, a grandchild could still hold the pipes: give up on them too.
  while ((outputs[0] >= 0 || outputs[1] >= 0) && Clock::now() < deadline + timeout) {
    // poll skips negative descriptors, so a finished pipe keeps its slot and reports no events.
    std::array<pollfd, 3> waiting{
        {{outputs[0], POLLIN, 0}, {outputs[1], POLLIN, 0}, {input_fd, POLLOUT, 0}}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Past the deadline `left` is negative, which would make poll wait for ever; the floor of 50
    // ms keeps the loop turning.
    poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long>(left, 50)));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      // Any event leads to a read, a hang-up included: read returns what is still in the pipe and
      // then 0, which closes it.
      if (outputs[i] < 0 || waiting[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t count = read(outputs[i], chunk, sizeof(chunk));
      if (count > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(count));
      } else {
        close(outputs[i]);
        outputs[i] = -1;
      }
    }
    if (input_fd >= 0 && waiting[2].revents != 0) {
      const ssize_t count = write(input_fd, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      // A failed write means the child reads no more, so the rest of the input is dropped.
      if (count <= 0 || written == input.size()) {
        close(input_fd);
        input_fd = -1;
      }
    }
  }
  for (int fd : {input_fd, outputs[0], outputs[1]}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  // A child can close its outputs and run on, so the deadline is watched here too.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by SIGKILL (9) gives 137, the number a shell would report.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return result;
}

}  // namespace keldane::testing
