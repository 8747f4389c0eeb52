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
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "patience.h"

namespace keldane::harness {

// Exit status of the server when a sanitizer reported an error in it; the
// harness passes it on in every sanitizer's options.
inline constexpr int kSanitizerExitCode = 86;

// The log lines that begin with one text: how many there were, the sum of
// the numbers that follow the text at once (N in "Suppressed N lines"), and
// the first few of them.
struct LineTally {
  std::uint64_t lines = 0;
  std::uint64_t number_sum = 0;
  std::vector<std::string> first;
};

// The real server binary (KELDANE_SERVER_PATH) run as a child process with
// exactly the given environment, plus the sanitizer options of this process's
// own environment with an exit status and a halt added, so that the server
// stops at its first report. It is killed when the object goes (and by the
// kernel should the thread that started it end first).
//
// Its standard output, the log, is read on a thread of its own, which counts
// lines and bytes, keeps every line (for the tests' waits) unless told not
// to, keeps a tally of the lines that begin with each of the tallied texts,
// and hands each line to an observer (for the drivers). The reading can be
// held or slowed, to play a log reader that cannot keep up.
//
// Its exit is taken whenever it is looked at (Running, WaitForExit, and when
// the object goes): a crash or a sanitizer report is then told to the
// crash observer, if there is one.
//
// Thread-safe.
class ServerProcess {
 public:
  struct Options {
    Environment environment = {};
    // When set, the constructor waits until 127.0.0.1 accepts connections
    // on this port.
    std::optional<std::uint16_t> listening_port = {};
    // Keep every line for Lines and the waits for lines; a driver that runs
    // for hours leaves it off.
    bool keep_lines = true;
    // Texts whose lines are tallied (see Tally).
    std::vector<std::string> tallied = {};
    // Sees every line of the log, without its line feed, on the reading
    // thread, under the object's lock.
    std::function<void(std::string_view line)> on_line = {};
    // Told, with a sentence saying so, when the server was ended by a signal
    // or stopped by a sanitizer.
    std::function<void(const std::string& what)> on_crash = {};
    // Where the server's standard error goes: a descriptor of this process,
    // or -1 for this process's standard error.
    int error_output = -1;
    // The CPUs the server runs on; empty for those of the calling thread.
    std::vector<int> cpus = {};
  };

  // Starts the server. Throws std::runtime_error, the child stopped, when the
  // server exits before it listens on `listening_port` or does not listen
  // there within the patience.
  explicit ServerProcess(Options options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Every line written so far, without line feeds (with keep_lines).
  std::vector<std::string> Lines() const;
  // Lines that begin with `prefix` (with keep_lines).
  std::vector<std::string> LinesStartingWith(std::string_view prefix) const;

  // The waits for lines below give up as soon as the output has ended; they
  // need keep_lines.

  // Waits until a line equal to `line` has appeared; true if it did in time.
  bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout = kPatience) const;
  // Waits until a line starting with `prefix` has appeared and returns it.
  std::optional<std::string> WaitForLineStartingWith(
      std::string_view prefix, std::chrono::milliseconds timeout = kPatience) const;

  // Lines and bytes of the log read so far.
  std::uint64_t LinesRead() const;
  std::uint64_t BytesRead() const;
  // The tally of the lines beginning with `text`, one of the tallied texts.
  LineTally Tally(std::string_view text) const;
  // Waits until the tally of `text` has `count` lines or `timeout` has
  // passed; returns the count then.
  std::uint64_t WaitForTally(std::string_view text, std::uint64_t count,
                             std::chrono::milliseconds timeout) const;

  // Stops reading the server's standard output, or reads on again: while it
  // is held, the pipe fills and the server's writes to it wait.
  void HoldOutput(bool held);
  // Reads the log at most `bytes_per_second` bytes a second; 0 (the start)
  // reads it as fast as it comes.
  void LimitReadRate(std::size_t bytes_per_second);

  // False once the server has exited (and been reaped).
  bool Running();
  // Waits for the process to exit and for the last of its output, and returns
  // its exit status (128 plus the signal when a signal ended it), or nullopt.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kPatience);
  // How the server ended ("exit status 1", "signal 11 (Segmentation
  // fault)"); empty while it runs.
  std::string Ending();

  // Waits until the server listens on `port`; throws, the child stopped, when
  // it exits first or the patience runs out.
  void WaitUntilListening(std::uint16_t port);

 private:
  void Read(int fd);
  void OnLine(std::string_view line);  // with mutex_ held
  // Waits until a line satisfies `matches`, or the output ends, and returns it.
  std::optional<std::string> WaitForMatch(const std::function<bool(const std::string&)>& matches,
                                          std::chrono::milliseconds timeout) const;
  // Takes the exit status if the process has exited by itself, and tells the
  // crash observer when a sanitizer or a signal ended it; true once it has
  // exited.
  bool Reap();
  // Kills the process unless it has exited, reaps it and joins the reader.
  void Stop();

  static constexpr std::size_t kExamples = 10;

  const bool keep_lines_;
  const std::function<void(std::string_view)> on_line_;
  const std::function<void(const std::string&)> on_crash_;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<int> wait_status_;                         // guarded by mutex_; waitpid's
  std::vector<std::string> lines_;                         // guarded by mutex_
  std::string last_line_;                                  // guarded by mutex_
  std::uint64_t lines_read_ = 0;                           // guarded by mutex_
  std::uint64_t bytes_read_ = 0;                           // guarded by mutex_
  std::map<std::string, LineTally, std::less<>> tallies_;  // guarded by mutex_
  bool output_ended_ = false;                              // guarded by mutex_
  bool output_held_ = false;                               // guarded by mutex_
  std::size_t read_rate_ = 0;                              // guarded by mutex_
};

// The environment most runs start the server with: the harness's
// credentials, the given port, and whatever else `extra` adds or overrides.
Environment TestEnvironment(std::uint16_t port, const Environment& extra = {});

}  // namespace keldane::harness
