#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace keldane::testing {

// Collects every log line written while it lives, without colour, and puts
// the previous sink back when it goes. Thread-safe.
class LogCapture final : public LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(std::string_view line) override;
  bool WantsColour() const override { return false; }

  // The lines logged so far, each without its line feed.
  std::vector<std::string> Lines() const;

 private:
  LogSink* previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace keldane::testing
