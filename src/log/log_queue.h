#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "log/log_level.h"

namespace keldane {

// One line waiting to be written: its level and its message.
struct LogEntry {
  LogLevel level;
  std::string message;
};

// The bounded queue between the threads that log and the one thread that
// writes the log. Pushing takes a mutex for a moment and never waits for the
// writer: when the queue is full the line is dropped and counted. Lines come
// out in the order they went in.
//
// Thread-safe: any number of threads push; one writer takes.
class LogQueue {
 public:
  explicit LogQueue(std::size_t capacity);

  // Appends the entry; false, and one more line counted as dropped, when
  // `capacity` lines are already waiting.
  bool Push(LogEntry entry);

  // Waits until a line is queued or `timeout` has passed, then takes every
  // queued line, oldest first. The writer reports them with MarkWritten.
  std::vector<LogEntry> TakeAll(std::chrono::milliseconds timeout);

  // The number of lines dropped since the last call; resets the count.
  std::uint64_t TakeDropped();

  // The writer has written `count` lines that it took.
  void MarkWritten(std::size_t count);

  // Waits until every line pushed before the call has been written.
  void WaitUntilWritten();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::vector<LogEntry> entries_;    // guarded by mutex_
  std::uint64_t dropped_ = 0;        // guarded by mutex_
  std::uint64_t pushed_total_ = 0;   // guarded by mutex_
  std::uint64_t written_total_ = 0;  // guarded by mutex_
};

}  // namespace keldane
