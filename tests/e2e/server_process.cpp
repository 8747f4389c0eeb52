/*
 * Runs the server binary as a child process and gathers its standard output, so that tests can
 * wait on log lines and on its exit. The constructor starts the child and a reader thread; the
 * reader appends to lines_ under mutex_ and signals changed_, on which the waits sleep. The exit
 * status takes another path: Reap polls for it on the test's thread and stores it once, outside
 * the mutex. Stop ties the two together: the child must be dead and the output released before the
 * reader can be joined.
 */
#include "e2e/server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "child_process.h"
#include "e2e/test_client.h"

namespace keldane::testing {
namespace {

// The options each sanitizer reads from the environment, and what the harness
// adds to the test's own: stop at the first report, with an exit status that
// says so.
struct SanitizerOptions {
  const char* variable;
  const char* added;
};

// Each string is appended after the caller's own options, as the sanitizers let a later setting
// win over an earlier one.
constexpr SanitizerOptions kSanitizerOptions[] = {
    {"ASAN_OPTIONS", "exitcode=86"},
    {"UBSAN_OPTIONS", "exitcode=86:halt_on_error=1"},
    {"LSAN_OPTIONS", "exitcode=86"},
    {"TSAN_OPTIONS", "exitcode=86:halt_on_error=1"},
};
// The strings cannot be built from the constant, so a change to one without the other has to stop
// the build.
static_assert(kSanitizerExitCode == 86, "the options above spell the exit code");

// Joins own and added options with a colon: an ASAN_OPTIONS of "detect_leaks=0" becomes
// "detect_leaks=0:exitcode=86". An unset variable gives the added part alone. The assignment
// replaces a value the test itself put in the map.
void AddSanitizerOptions(ServerProcess::Environment& environment) {
  for (const auto& [variable, added] : kSanitizerOptions) {
    const char* own = std::getenv(variable);
    std::string value = own ? std::string(own) + ":" : std::string();
    environment[variable] = value + added;
  }
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  // Close-on-exec keeps the server from inheriting the descriptor, so the hold on the port ends
  // with the test process and not with a child.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket to hold a port");
  int one = 1;
  // sin_port stays 0, which makes bind pick a free port; getsockname then writes the chosen one
  // back into this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The wildcard address, as the server binds: a port is only given out when
  // no socket on any address uses it, and then no address can take it.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof(address);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free loopback port");
  }
  // The socket stays open, holding the port, until the test process ends.
  return ntohs(address.sin_port);
}

ServerProcess::Environment TestEnvironment(std::uint16_t port,
                                           const ServerProcess::Environment& extra) {
  ServerProcess::Environment environment{
      {"PORT", std::to_string(port)},
      {"ACCESS_USER", kTestUser},
      {"ACCESS_TOKEN", kTestToken},
  };
  // Assigned rather than inserted, so an entry in extra wins even over PORT and the credentials.
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

ServerProcess::ServerProcess(Environment environment, std::optional<std::uint16_t> port,
                             bool wait_until_listening) {
  AddSanitizerOptions(environment);
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  const ChildProcess child = StartChildProcess(KELDANE_SERVER_PATH, std::move(entries));
  pid_ = child.pid;
  // Started here and not in the initializer list, because reader_ is declared before the mutex,
  // the condition variable and the lines that the thread uses.
  reader_ = std::thread([this, fd = child.output] { CollectOutput(fd); });

  if (!wait_until_listening || !port) return;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!TestClient::CanConnect(*port)) {
    std::string failure;
    if (Reap()) {
      failure = "the server exited with status " + std::to_string(*exit_status_) +
                " before it listened on port " + std::to_string(*port);
    } else if (std::chrono::steady_clock::now() > deadline) {
      failure = "the server did not listen on port " + std::to_string(*port) + " in time";
    }
    if (!failure.empty()) {
      // A constructor that throws gets no destructor call, and destroying a joinable std::thread
      // would end the test process. Stopping first also joins the reader, so the last line quoted
      // below is truly the last.
      Stop();
      const std::vector<std::string> lines = Lines();
      if (!lines.empty()) failure += "; its last line: " + lines.back();
      throw std::runtime_error(failure);
    }
    std::this_thread::sleep_for(20ms);
  }
}

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::Reap() {
  // Once the child has been waited for, its pid may belong to another process, so the stored
  // status also guards against a second waitpid or kill.
  if (exit_status_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  const bool signalled = WIFSIGNALED(status);
  // Follows the shell's convention: a segmentation fault, signal 11, gives 139.
  exit_status_ = signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  if (signalled || *exit_status_ == kSanitizerExitCode) {
    ADD_FAILURE() << "the server crashed or a sanitizer stopped it (exit status " << *exit_status_
                  << "); its report is on standard error";
  }
  return true;
}

void ServerProcess::Stop() {
  if (!Reap()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Set directly, without the check in Reap, since a kill by the harness is not a crash of the
    // server and must not fail the test.
    exit_status_ = 128 + SIGKILL;
  }
  // A reader that is still held would never reach the end of the output, and the join below would
  // wait forever.
  HoldOutput(false);
  if (reader_.joinable()) reader_.join();
}

void ServerProcess::HoldOutput(bool held) {
  {
    std::lock_guard lock(mutex_);
    output_held_ = held;
  }
  changed_.notify_all();
}

// Runs on the reader thread. Reads may split or merge lines: after "ab\ncd" the line "ab" is
// stored and "cd" stays in pending until its line feed or the end of the output.
void ServerProcess::CollectOutput(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The hold is checked only between reads, so a read already waiting when HoldOutput(true) is
      // called still delivers one more chunk.
      changed_.wait(lock, [this] { return !output_held_; });
    }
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
  // Set under the same lock as the last unfinished line, so whoever sees the end also sees every
  // line.
  output_ended_ = true;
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
  return WaitForMatch([&](const std::string& candidate) { return candidate == line; }, timeout)
      .has_value();
}

std::optional<std::string> ServerProcess::WaitForLineStartingWith(
    const std::string& prefix, std::chrono::milliseconds timeout) const {
  return WaitForMatch([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

std::optional<std::string> ServerProcess::WaitForMatch(
    const std::function<bool(const std::string&)>& matches,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // Scans from the first line at each wake-up, and once before sleeping. A line that came earlier
  // therefore matches at once, and of several matches the oldest is returned. The matcher runs
  // with mutex_ held, so it must not call Lines().
  changed_.wait_for(lock, timeout, [&] {
    auto line = std::find_if(lines_.begin(), lines_.end(), matches);
    if (line != lines_.end()) found = *line;
    return found || output_ended_;
  });
  return found;
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  std::unique_lock lock(mutex_);
  // The exit can be seen before the reader has drained the pipe. Waiting for the end, within the
  // same deadline, lets callers check that a line is absent.
  if (!changed_.wait_until(lock, deadline, [&] { return output_ended_; })) return std::nullopt;
  return exit_status_;
}

}  // namespace keldane::testing
