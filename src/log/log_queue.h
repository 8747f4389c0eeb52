#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log_level.h"

namespace keldane {

// One line waiting to be written: its level and its message.
struct LogEntry {
  LogLevel level;
  std::string_view message;
};

// Lines taken from a LogQueue in one go, oldest first. They are packed one
// after the other in one buffer, which goes back to the queue for the lines
// to come once the batch is written. Plain data.
class LogBatch {
 public:
  // Walks the packed lines.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = LogEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = LogEntry;

    explicit Iterator(const char* at) : at_(at) {}
    LogEntry operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator&) const = default;

   private:
    const char* at_;
  };

  Iterator begin() const { return Iterator(bytes_.data()); }
  Iterator end() const { return Iterator(bytes_.data() + bytes_.size()); }
  std::size_t size() const { return lines_; }
  bool empty() const { return lines_ == 0; }

 private:
  friend class LogQueue;

  // Appends a line: its level, its length and its bytes.
  void Append(LogLevel level, std::string_view message);
  // Drops the lines; keeps the buffer unless it has grown past `keep_bytes`.
  void Clear(std::size_t keep_bytes);

  std::string bytes_;
  std::size_t lines_ = 0;
};

// The bounded queue between the threads that log and the one thread that
// writes the log. Pushing takes a mutex for a moment, copies the line into a
// buffer that is reused (so it allocates nothing once the buffers have
// grown), and never waits for the writer: when the queue is full the line is
// dropped and counted. Lines come out in the order they went in.
//
// A push wakes the writer only when it sleeps for want of lines. A writer
// that has just taken lines comes back for the next ones after a short
// gathering window, so while lines keep coming no push pays for a wake-up,
// and a line waits at most that window longer.
//
// Thread-safe: any number of threads push; one writer takes.
class LogQueue {
 public:
  static constexpr std::chrono::milliseconds kGatherWindow{1};

  explicit LogQueue(std::size_t capacity);

  // Appends the line; false, and one more line counted as dropped, when
  // `capacity` lines are already waiting.
  bool Push(LogLevel level, std::string_view message);

  // Waits until a line is queued or `timeout` has passed, then takes every
  // queued line, oldest first. `spent`, a batch already written, gives its
  // buffer back for the lines to come; when it held lines, the call first
  // lets kGatherWindow pass. The writer reports the lines it has
  // written with MarkWritten.
  LogBatch TakeAll(std::chrono::milliseconds timeout, LogBatch spent = {});

  // The number of lines dropped since the last call; resets the count.
  std::uint64_t TakeDropped();

  // The writer has written `count` lines that it took.
  void MarkWritten(std::size_t count);

  // Waits until every line pushed before the call has been written.
  void WaitUntilWritten();

 private:
  // A buffer that has grown past this after a burst is let go rather than
  // kept for the next batch.
  static constexpr std::size_t kKeptBufferBytes = 64 * 1024;

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  LogBatch lines_;                   // guarded by mutex_
  bool writer_waiting_ = false;      // guarded by mutex_
  std::uint64_t dropped_ = 0;        // guarded by mutex_
  std::uint64_t pushed_total_ = 0;   // guarded by mutex_
  std::uint64_t written_total_ = 0;  // guarded by mutex_
};

}  // namespace keldane
