/*
 * Runs the server as a child and follows its log on a second thread. The constructor starts the
 * process and then the reader, whose loop cuts the output into lines and updates the totals and
 * tallies under one mutex. Callers read those figures under the same mutex or sleep on a condition
 * variable until a tally is high enough. The exit status is collected at most once and kept for
 * later questions.
 */
#include "server_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "loopback.h"

namespace keldane::bench {

using namespace std::chrono_literals;

ServerChild::ServerChild(std::vector<std::string> environment, std::vector<std::string> watched,
                         std::function<void(std::string_view line)> on_line)
    : on_line_(std::move(on_line)) {
  // The map gets its keys before the reader starts and gains none later, so lookups stay valid
  // while the lock is released.
  for (std::string& text : watched) tallies_.emplace(std::move(text), LineTally{});
  const ChildProcess child = StartChildProcess(KELDANE_SERVER_PATH, std::move(environment));
  pid_ = child.pid;
  // Started in the body, when the mutex and counters declared after reader_ already exist.
  reader_ = std::thread([this, fd = child.output] { Drain(fd); });
}

ServerChild::~ServerChild() {
  if (Running()) {
    // The pid cannot have passed to another process: a child that exits after the check stays a
    // zombie until the waitpid below.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The reader ends when the log's pipe reports end of file, so the join must come after the kill.
  reader_.join();
}

bool ServerChild::Running() {
  std::lock_guard lock(mutex_);
  // With WNOHANG, waitpid gives 0 while the child runs. Once it is reaped, exited_ prevents a
  // second call, which could no longer fetch the status.
  if (!exited_) exited_ = waitpid(pid_, &status_, WNOHANG) != 0;
  return !exited_;
}

std::string ServerChild::Ending() {
  // Running() takes the mutex itself, and std::mutex is not recursive, so this comes before the
  // lock.
  if (Running()) return {};
  std::lock_guard lock(mutex_);
  if (WIFSIGNALED(status_)) {
    return "signal " + std::to_string(WTERMSIG(status_)) + " (" + strsignal(WTERMSIG(status_)) +
           ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status_));
}

void ServerChild::WaitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (int probe = ConnectLoopback(port); probe >= 0) {
      close(probe);
      return;
    }
    if (!Running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the server did not start");
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::uint64_t ServerChild::LinesRead() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::uint64_t ServerChild::BytesRead() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

LineTally ServerChild::Tally(std::string_view watched) const {
  std::lock_guard lock(mutex_);
  auto it = tallies_.find(watched);
  if (it == tallies_.end()) throw std::logic_error("not a watched text");
  return it->second;
}

std::uint64_t ServerChild::WaitForLines(std::string_view watched, std::uint64_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  auto it = tallies_.find(watched);
  if (it == tallies_.end()) throw std::logic_error("not a watched text");
  // The wait releases the mutex, which lets the reader go on counting.
  changed_.wait_for(lock, timeout, [&] { return it->second.lines >= count; });
  return it->second.lines;
}

void ServerChild::LimitReadRate(std::size_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  read_rate_ = bytes_per_second;
}

void ServerChild::Drain(int fd) {
  std::string pending;
  char chunk[8192];
  for (;;) {
    std::size_t rate;
    {
      std::lock_guard lock(mutex_);
      rate = read_rate_;
    }
    // A slowed reader takes a tenth of a second's worth at a time.
    const std::size_t most =
        rate == 0 ? sizeof(chunk) : std::clamp<std::size_t>(rate / 10, 1, sizeof(chunk));
    const ssize_t count = read(fd, chunk, most);
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    {
      std::lock_guard lock(mutex_);
      bytes_ += static_cast<std::uint64_t>(count);
      std::size_t start = 0, end;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        // The view points into `pending`, so the consumed lines are erased only after the loop; an
        // unfinished last line stays for the next chunk.
        CountLine(std::string_view(pending).substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
    }
    changed_.notify_all();
    // At 50,000 bytes a second a full read takes 5,000 bytes and sleeps 100,000 microseconds. The
    // lock is not held meanwhile.
    if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 * count / rate));
  }
  close(fd);
}

// Runs with mutex_ held, so on_line_ must not call back into methods that lock it.
void ServerChild::CountLine(std::string_view line) {
  ++lines_;
  if (on_line_) on_line_(line);
  for (auto& [text, tally] : tallies_) {
    if (!line.starts_with(text)) continue;
    ++tally.lines;
    std::uint64_t number = 0;
    // For the text "Suppressed ", the line "Suppressed 12 lines" adds 12; a line with no digit
    // right after the text adds 0.
    for (char c : line.substr(text.size())) {
      if (c < '0' || c > '9') break;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    tally.number_sum += number;
    if (tally.first.size() < kExamples) tally.first.emplace_back(line);
  }
}

}  // namespace keldane::bench
