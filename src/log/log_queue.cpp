#include "log/log_queue.h"

#include <utility>

namespace keldane {

LogQueue::LogQueue(std::size_t capacity) : capacity_(capacity) {}

bool LogQueue::Push(LogEntry entry) {
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    entries_.push_back(std::move(entry));
    ++pushed_total_;
  }
  queued_.notify_one();
  return true;
}

std::vector<LogEntry> LogQueue::TakeAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  queued_.wait_for(lock, timeout, [this] { return !entries_.empty(); });
  return std::exchange(entries_, {});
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
  const std::uint64_t target = pushed_total_;
  written_.wait(lock, [&] { return written_total_ >= target; });
}

}  // namespace keldane
