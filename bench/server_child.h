#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keldane::bench {

// The log lines that begin with one text: how many there were, the sum of
// the numbers that follow the text at once (N in "Suppressed N lines"), and
// the first few of them.
struct LineTally {
  std::uint64_t lines = 0;
  std::uint64_t number_sum = 0;
  std::vector<std::string> first;
};

// The release server binary (KELDANE_SERVER_PATH) as a child process, killed
// when the object goes (and by the kernel should this process die first).
// Its standard output, the log, is read on a thread of its own, which counts
// lines and bytes and keeps a tally of the lines that begin with each of the
// watched texts. The reader may be slowed down, to play a log reader that
// cannot keep up.
//
// Thread-safe.
class ServerChild {
 public:
  // Starts the server with exactly `environment` ("NAME=value" entries).
  // `on_line`, when given, sees every line of the log (without its line
  // feed) on the reading thread, under the object's lock.
  ServerChild(std::vector<std::string> environment, std::vector<std::string> watched,
              std::function<void(std::string_view line)> on_line = {});
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  pid_t Pid() const { return pid_; }

  // False once the server has exited (and been reaped).
  bool Running();

  // How the server ended ("exit status 1", "signal 11 (Segmentation
  // fault)"); empty while it runs.
  std::string Ending();

  // Waits until 127.0.0.1:`port` accepts a connection; throws
  // std::runtime_error when the server exits or `timeout` passes first.
  void WaitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout);

  // Lines and bytes of the log read so far.
  std::uint64_t LinesRead() const;
  std::uint64_t BytesRead() const;

  // The tally of the lines beginning with `watched`, one of the texts given
  // at start.
  LineTally Tally(std::string_view watched) const;

  // Waits until the tally of `watched` has `count` lines or `timeout` has
  // passed; returns the count then.
  std::uint64_t WaitForLines(std::string_view watched, std::uint64_t count,
                             std::chrono::milliseconds timeout) const;

  // Reads the log at most `bytes_per_second` bytes a second; 0 (the start)
  // reads it as fast as it comes.
  void LimitReadRate(std::size_t bytes_per_second);

 private:
  void Drain(int fd);
  void CountLine(std::string_view line);

  static constexpr std::size_t kExamples = 10;

  const std::function<void(std::string_view)> on_line_;
  pid_t pid_ = -1;
  bool exited_ = false;  // guarded by mutex_
  int status_ = 0;       // guarded by mutex_; waitpid's, once exited_
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t lines_ = 0;                                // guarded by mutex_
  std::uint64_t bytes_ = 0;                                // guarded by mutex_
  std::size_t read_rate_ = 0;                              // guarded by mutex_
  std::map<std::string, LineTally, std::less<>> tallies_;  // guarded by mutex_
};

}  // namespace keldane::bench
