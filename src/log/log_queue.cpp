/*
 * Passes log lines from many threads to one writer by swapping two packed buffers under a mutex.
 * Push appends to lines_, TakeAll exchanges it for the emptied spent batch, and MarkWritten
 * advances the count that WaitUntilWritten watches.
 */
#include "log/log_queue.h"

#include <cstring>
#include <thread>
#include <utility>

namespace keldane {

// A packed line: one byte of level, the message's length as a std::size_t,
// then the message.
LogEntry LogBatch::Iterator::operator*() const {
  std::size_t length;
  // The length sits at an unaligned address, so it is copied out rather than read in place.
  std::memcpy(&length, at_ + 1, sizeof length);
  return LogEntry{static_cast<LogLevel>(*at_), std::string_view(at_ + 1 + sizeof length, length)};
}

LogBatch::Iterator& LogBatch::Iterator::operator++() {
  std::size_t length;
  std::memcpy(&length, at_ + 1, sizeof length);
  at_ += 1 + sizeof length + length;
  return *this;
}

void LogBatch::Append(LogLevel level, std::string_view message) {
  const std::size_t length = message.size();
  bytes_.push_back(static_cast<char>(level));
  bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes_.append(message);
  ++lines_;
}

void LogBatch::Clear(std::size_t keep_bytes) {
  if (bytes_.capacity() > keep_bytes) {
    // clear() would keep the capacity; assigning a new string releases it.
    bytes_ = std::string();
  } else {
    bytes_.clear();
  }
  lines_ = 0;
}

LogQueue::LogQueue(std::size_t capacity) : capacity_(capacity) {}

bool LogQueue::Push(LogLevel level, std::string_view message) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.Append(level, message);
    ++pushed_total_;
    // Clearing the flag here lets only the first push after the writer falls asleep notify it.
    wake = std::exchange(writer_waiting_, false);
  }
  if (wake) queued_.notify_one();
  return true;
}

LogBatch LogQueue::TakeAll(std::chrono::milliseconds timeout, LogBatch spent) {
  // After lines, more are likely: gather them for a moment before taking,
  // unwoken, rather than be woken by every one of them.
  if (!spent.empty()) std::this_thread::sleep_for(kGatherWindow);
  // Done before locking, so that freeing a large buffer does not hold up threads that push.
  spent.Clear(kKeptBufferBytes);
  std::unique_lock lock(mutex_);
  if (lines_.empty()) {
    writer_waiting_ = true;
    queued_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
    // After a timeout no push has cleared the flag. The batch returned is then empty.
    writer_waiting_ = false;
  }
  std::swap(lines_, spent);
  return spent;
}

std::uint64_t LogQueue::TakeDropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, 0);
}

void LogQueue::MarkWritten(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    written_total_ += count;
  }
  written_.notify_all();
}

void LogQueue::WaitUntilWritten() {
  std::unique_lock lock(mutex_);
  // Dropped lines are not in this total, so the wait cannot hang on them.
  const std::uint64_t target = pushed_total_;
  written_.wait(lock, [&] { return written_total_ >= target; });
}

}  // namespace keldane
