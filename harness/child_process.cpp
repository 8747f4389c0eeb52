#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace keldane::harness {
namespace {

// "NAME=value" entries.
std::vector<std::string> Entries(const Environment& environment) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

// The argv or envp form of `texts`: pointers into them, then a null pointer.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A pipe whose ends are closed on exec; the parent closes what it keeps.
struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  int read = -1;
  int write = -1;
};

// Forks a child that the kernel kills when the calling thread ends, and runs
// `body` in it; `body` execs or exits, and a child that returns from it exits
// with status 127. Returns the child's pid.
template <class Body>
pid_t Fork(Body&& body) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    body();
    _exit(127);
  }
  return pid;
}

// One of a child's outputs, read by the parent until it ends.
struct Stream {
  int fd = -1;
  std::string bytes = {};
  bool ended = false;
};

// Bytes for a child's standard input, written as it takes them.
struct Feed {
  int fd = -1;  // -1 once closed
  std::string_view rest;
};

// Reads every stream until each has ended or `deadline` has passed, while
// writing `feed` (closed once written, or once the child stops taking it).
// A stream that ends is closed.
void Collect(std::span<Stream> streams, Clock::time_point deadline, Feed& feed) {
  std::vector<pollfd> polled;
  std::vector<Stream*> which;
  for (;;) {
    polled.clear();
    which.clear();
    for (Stream& stream : streams) {
      if (stream.ended) continue;
      polled.push_back({stream.fd, POLLIN, 0});
      which.push_back(&stream);
    }
    if (polled.empty()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    if (feed.fd >= 0) polled.push_back({feed.fd, POLLOUT, 0});
    poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(left, 1000)));
    for (std::size_t i = 0; i < which.size(); ++i) {
      if (polled[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t count = read(which[i]->fd, chunk, sizeof(chunk));
      if (count > 0) {
        which[i]->bytes.append(chunk, static_cast<std::size_t>(count));
      } else {
        close(which[i]->fd);
        which[i]->ended = true;
      }
    }
    if (feed.fd >= 0 && polled.back().revents != 0) {
      const ssize_t count = write(feed.fd, feed.rest.data(), feed.rest.size());
      if (count > 0) feed.rest.remove_prefix(static_cast<std::size_t>(count));
      if (count <= 0 || feed.rest.empty()) {
        close(feed.fd);
        feed.fd = -1;
      }
    }
  }
}

// Waits for the child to exit, killing it once `deadline` has passed unless
// `killed` says that was done; its exit status, or 128 + the signal.
int Reap(pid_t pid, Clock::time_point deadline, bool killed) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (!killed && Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return ExitStatus(status);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

int ExitStatus(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::optional<Environment>& environment, const std::string& input,
                         std::chrono::milliseconds timeout) {
  std::vector<std::string> entries;
  if (environment) {
    Environment variables = *environment;
    for (const char* name :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "PATH"}) {
      if (const char* value = std::getenv(name)) variables.emplace(name, value);
    }
    entries = Entries(variables);
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  std::vector<std::string> argument_texts = {program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  const std::vector<char*> envp = Pointers(entries);
  const std::vector<char*> argv = Pointers(argument_texts);

  signal(SIGPIPE, SIG_IGN);  // a child that stops reading early fails a write, no more
  Pipe in, out, err;
  const Clock::time_point started = Clock::now();
  const pid_t pid = Fork([&] {
    setsid();
    dup2(in.read, STDIN_FILENO);
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    execvpe(program.c_str(), argv.data(), envp.data());
  });
  close(in.read);
  close(out.write);
  close(err.write);

  // Feed the input and collect both outputs together, so that no pipe fills.
  Feed feed{in.write, input};
  fcntl(feed.fd, F_SETFL, O_NONBLOCK);
  if (feed.rest.empty()) {
    close(feed.fd);
    feed.fd = -1;
  }
  Stream outputs[2] = {{out.read}, {err.read}};
  const Clock::time_point deadline = started + timeout;
  Collect(outputs, deadline, feed);
  bool killed = false;
  if (!outputs[0].ended || !outputs[1].ended) {
    kill(pid, SIGKILL);
    killed = true;
    // A grandchild could still hold the pipes: give up on them too, later.
    Feed none;
    Collect(outputs, deadline + timeout, none);
  }
  for (int fd :
       {feed.fd, outputs[0].ended ? -1 : outputs[0].fd, outputs[1].ended ? -1 : outputs[1].fd}) {
    if (fd >= 0) close(fd);
  }

  ProcessResult result;
  result.Status = Reap(pid, deadline, killed);
  result.Out = std::move(outputs[0].bytes);
  result.Err = std::move(outputs[1].bytes);
  result.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return result;
}

StartedProcess StartProcess(const std::string& program, const Environment& environment,
                            const std::vector<std::string>& arguments, int error_output,
                            const std::vector<int>& cpus) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : cpus) CPU_SET(cpu, &mask);
  std::vector<std::string> entries = Entries(environment);
  std::vector<std::string> argument_texts = {program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  const std::vector<char*> envp = Pointers(entries);
  const std::vector<char*> argv = Pointers(argument_texts);
  Pipe out;
  pid_t pid;
  try {
    pid = Fork([&] {
      dup2(out.write, STDOUT_FILENO);
      if (error_output >= 0) dup2(error_output, STDERR_FILENO);
      if (!cpus.empty() && sched_setaffinity(0, sizeof mask, &mask) != 0) _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
    });
  } catch (...) {
    close(out.read);
    close(out.write);
    throw;
  }
  close(out.write);
  return StartedProcess{pid, out.read};
}

std::vector<std::optional<std::string>> RunInChildren(int count,
                                                      const std::function<std::string(int)>& task,
                                                      Clock::time_point deadline) {
  std::vector<pid_t> pids;
  std::vector<Stream> outputs;
  for (int index = 0; index < count; ++index) {
    Pipe back;
    pids.push_back(Fork([&] {
      close(back.read);
      WriteAll(back.write, task(index));
      _exit(0);
    }));
    close(back.write);
    outputs.push_back(Stream{back.read});
  }
  Feed none;
  Collect(outputs, deadline, none);

  std::vector<std::optional<std::string>> results;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    Stream& output = outputs[i];
    if (!output.ended) {
      kill(pids[i], SIGKILL);
      close(output.fd);
    }
    int status = 0;
    waitpid(pids[i], &status, 0);
    const bool clean = output.ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    results.push_back(clean ? std::optional<std::string>(std::move(output.bytes)) : std::nullopt);
  }
  return results;
}

}  // namespace keldane::harness
