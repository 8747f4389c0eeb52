#include "log/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace keldane {
namespace {

// ANSI colours of the 16-colour palette: 93 is bright yellow, 91 bright red.
constexpr std::string_view kWarnColour = "\x1b[93m";
constexpr std::string_view kErrorColour = "\x1b[91m";
constexpr std::string_view kResetColour = "\x1b[0m";

// Colour only on a terminal, and never when NO_COLOR is set to a non-empty
// value (the convention of no-color.org).
bool StandardOutputWantsColour() {
  const char* no_colour = std::getenv("NO_COLOR");
  bool disabled = no_colour != nullptr && no_colour[0] != '\0';
  return !disabled && isatty(STDOUT_FILENO) == 1;
}

class StandardOutputSink final : public LogSink {
 public:
  void Write(std::string_view line) override {
    // A closed or full standard output loses the line; the server goes on.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  bool WantsColour() const override { return colour_; }

 private:
  bool colour_ = StandardOutputWantsColour();
};

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& DefaultSink() {
  static StandardOutputSink sink;
  return sink;
}

LogSink* current_sink = nullptr;  // guarded by OutputMutex(); nullptr means the default

void Write(LogLevel level, std::string_view message) {
  std::lock_guard lock(OutputMutex());
  LogSink& sink = current_sink != nullptr ? *current_sink : DefaultSink();
  sink.Write(FormatLogLine(level, message, sink.WantsColour()));
}

}  // namespace

std::string FormatLogLine(LogLevel level, std::string_view message, bool colour) {
  std::string_view prefix;
  std::string_view colour_code;
  switch (level) {
    case LogLevel::Info:
      prefix = "[INFO] ";
      break;
    case LogLevel::Warn:
      prefix = "[WARN] ";
      colour_code = kWarnColour;
      break;
    case LogLevel::Error:
      prefix = "[ERROR] ";
      colour_code = kErrorColour;
      break;
  }
  bool coloured = colour && !colour_code.empty();
  std::string line;
  line.reserve(prefix.size() + message.size() + 16);
  if (coloured) line += colour_code;
  line += prefix;
  line += message;
  line += '\n';
  if (coloured) line += kResetColour;
  return line;
}

void Logger::LogInfo(std::string_view message) { Write(LogLevel::Info, message); }
void Logger::LogWarn(std::string_view message) { Write(LogLevel::Warn, message); }
void Logger::LogError(std::string_view message) { Write(LogLevel::Error, message); }

LogSink* Logger::SetSink(LogSink* sink) {
  std::lock_guard lock(OutputMutex());
  LogSink* previous = current_sink;
  current_sink = sink;
  return previous;
}

}  // namespace keldane
