/*
 * Stands in as the Logger's sink from construction to destruction, storing lines under a mutex.
 */
#include "support/log_capture.h"

namespace keldane::testing {

LogCapture::LogCapture() : previous_(Logger::SetSink(this)) {}

LogCapture::~LogCapture() { Logger::SetSink(previous_); }

void LogCapture::Write(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  // Flushed before locking, because Write() takes the same mutex.
  Logger::Flush();
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace keldane::testing
