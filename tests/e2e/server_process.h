#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldane::testing {

using namespace std::chrono_literals;

// Generous bound for anything the tests wait on; waits end as soon as the
// awaited event happens.
inline constexpr std::chrono::milliseconds kPatience = 20s;

// A port held for this test process until it ends: a socket stays bound to
// it on every address with SO_REUSEADDR and never listens (so it takes no
// traffic). So the kernel never picks it as the local port of an outgoing
// connection, and nothing else can bind it, while a server that binds it with
// SO_REUSEADDR still can. Throws std::runtime_error when no port can be had.
std::uint16_t FreeLoopbackPort();

// Exit status of the server when a sanitizer reported an error in it; the
// harness passes it on in every sanitizer's options.
inline constexpr int kSanitizerExitCode = 86;

// The real server binary, run as a child process with exactly the given
// environment (plus the sanitizer options of the test's own environment), its
// standard output collected line by line. Killed when the object goes.
//
// A sanitizer report or a crash in the server fails the running test: the
// server stops at its first report, and the exit is checked whenever it is
// seen, by WaitForExit or when the object goes.
class ServerProcess {
 public:
  using Environment = std::map<std::string, std::string>;

  // Starts the server; with `wait_until_listening`, also waits until `port`
  // accepts connections. Throws std::runtime_error, the child stopped, when
  // the server exits first or does not listen within the patience.
  ServerProcess(Environment environment, std::optional<std::uint16_t> port,
                bool wait_until_listening = true);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Every line written so far, without line feeds.
  std::vector<std::string> Lines() const;
  // The waits for lines below give up as soon as the output has ended.

  // Waits until a line equal to `line` has appeared; true if it did in time.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = kPatience) const;
  // Waits until a line starting with `prefix` has appeared and returns it.
  std::optional<std::string> WaitForLineStartingWith(
      const std::string& prefix, std::chrono::milliseconds timeout = kPatience) const;
  // Waits for the process to exit and for the last of its output, and returns
  // its exit status (128 plus the signal when a signal ended it), or nullopt.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kPatience);
  // Lines that begin with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

  // Stops reading the server's standard output, or reads on again: while it
  // is held, the pipe fills and the server's writes to it wait, as when its
  // log is read by something slow.
  void HoldOutput(bool held);

 private:
  void CollectOutput(int fd);
  // Waits until a line satisfies `matches`, or the output ends, and returns it.
  std::optional<std::string> WaitForMatch(const std::function<bool(const std::string&)>& matches,
                                          std::chrono::milliseconds timeout) const;
  // Takes the exit status if the process has exited by itself, and fails the
  // running test when a sanitizer or a signal ended it; true once it has exited.
  bool Reap();
  // Kills the process unless it has exited, reaps it and joins the reader.
  void Stop();

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
  bool output_held_ = false;
};

// The environment most tests start the server with: credentials set, the
// given port, and whatever else `extra` adds or overrides.
ServerProcess::Environment TestEnvironment(std::uint16_t port,
                                           const ServerProcess::Environment& extra = {});

inline constexpr const char* kTestUser = "operator";
inline constexpr const char* kTestToken = "s3cr3t-t0k3";  // 11 characters

}  // namespace keldane::testing
