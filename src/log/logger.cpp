#include "log/logger.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "config/settings_table.h"
#include "log/log_queue.h"
#include "log/log_rate_limiter.h"
#include "metrics/counters.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;

// How long the writer sleeps when nothing is logged; it reports suppressed
// lines about once a second.
constexpr auto kWriterWakeUp = 250ms;

// ANSI colours of the 16-colour palette: 93 is bright yellow, 91 bright red.
constexpr std::string_view kWarnColour = "\x1b[93m";
constexpr std::string_view kErrorColour = "\x1b[91m";
constexpr std::string_view kResetColour = "\x1b[0m";

// What the name of a session's log source begins with.
constexpr std::string_view kSessionPrefix = "session ";

// Colour only on a terminal, and never when NO_COLOR is set to a non-empty
// value (the convention of no-color.org).
bool StandardOutputWantsColour() {
  const std::optional<std::string> no_colour = settings::kNoColor.Read();
  const bool disabled = no_colour && !no_colour->empty();
  return !disabled && isatty(STDOUT_FILENO) == 1;
}

// Collects a batch of lines and writes it to standard output in as few calls
// as it takes. A closed or broken standard output loses the batch; the
// server goes on.
class StandardOutputSink final : public LogSink {
 public:
  void Write(std::string_view line) override { pending_ += line; }

  void Flush() override {
    std::string_view rest = pending_;
    while (!rest.empty()) {
      const ssize_t written = write(STDOUT_FILENO, rest.data(), rest.size());
      if (written > 0) {
        rest.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        poll(&ready, 1, -1);
      } else {
        break;
      }
    }
    pending_.clear();
  }

  bool WantsColour() const override { return colour_; }

 private:
  bool colour_ = StandardOutputWantsColour();
  std::string pending_;
};

// The queue, the rate limit and the writer thread behind Logger. Made on
// first use and never destroyed: a line logged while the process exits
// finds it still there.
class LogPipeline {
 public:
  LogPipeline()
      : queue_(static_cast<std::size_t>(settings::kLogQueueLines.Read())),
        limiter_(settings::kLogBurst.Read()),
        writer_([this] { WriteForever(); }) {
    writer_.detach();
  }

  void Log(const LogSource& source, LogLevel level, std::string_view message) {
    if (!source.Name().empty() && !limiter_.Admit(source, LogRateLimiter::Clock::now())) {
      ServerMetrics().log_lines_suppressed.Add();
      return;
    }
    if (!queue_.Push(level, message)) ServerMetrics().log_lines_dropped.Add();
  }

  void Flush() { queue_.WaitUntilWritten(); }

  LogSink* SetSink(LogSink* sink) {
    queue_.WaitUntilWritten();
    std::lock_guard lock(sink_mutex_);
    LogSink* previous = sink_;
    sink_ = sink;
    return previous;
  }

 private:
  void WriteForever() {
    auto last_report = LogRateLimiter::Clock::now();
    LogBatch batch;
    for (;;) {
      batch = queue_.TakeAll(kWriterWakeUp, std::move(batch));
      {
        std::lock_guard lock(sink_mutex_);
        LogSink& sink = sink_ != nullptr ? *sink_ : standard_output_;
        for (const LogEntry entry : batch) WriteLine(sink, entry.level, entry.message);
        if (const std::uint64_t dropped = queue_.TakeDropped(); dropped > 0) {
          WriteLine(sink, LogLevel::Warn,
                    "[Log] Dropped " + std::to_string(dropped) +
                        " lines: standard output could not keep up.");
        }
        const auto now = LogRateLimiter::Clock::now();
        if (now - last_report >= LogRateLimiter::kWindow) {
          last_report = now;
          for (const auto& [source, count] : limiter_.TakeSuppressed(now)) {
            WriteLine(sink, LogLevel::Warn,
                      "[Log] Suppressed " + std::to_string(count) + " lines from " + source + ".");
          }
        }
        sink.Flush();
      }
      queue_.MarkWritten(batch.size());
    }
  }

  static void WriteLine(LogSink& sink, LogLevel level, std::string_view message) {
    sink.Write(FormatLogLine(level, message, sink.WantsColour()));
  }

  LogQueue queue_;
  LogRateLimiter limiter_;
  std::mutex sink_mutex_;
  LogSink* sink_ = nullptr;  // guarded by sink_mutex_; nullptr means standard output
  StandardOutputSink standard_output_;
  std::thread writer_;
};

LogPipeline& Pipeline() {
  static LogPipeline* pipeline = new LogPipeline;
  return *pipeline;
}

}  // namespace

LogSource::LogSource(std::string_view prefix, std::string_view name) {
  std::shared_ptr<char[]> text = std::make_shared<char[]>(prefix.size() + name.size() + 1);
  prefix.copy(text.get(), prefix.size());
  name.copy(text.get() + prefix.size(), name.size());
  name_ = std::move(text);
}

std::string_view LogSource::Name() const { return name_ ? name_.get() : std::string_view(); }

LogSource LogSource::Address(std::string_view address) { return LogSource("", address); }

LogSource LogSource::Session(std::string_view id) { return LogSource(kSessionPrefix, id); }

std::string_view LogSource::SessionId() const {
  // An address never begins with a letter and a blank.
  const std::string_view name = Name();
  return name.starts_with(kSessionPrefix) ? name.substr(kSessionPrefix.size()) : std::string_view();
}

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

void Logger::LogInfo(std::string_view message) { LogInfo(LogSource(), message); }
void Logger::LogWarn(std::string_view message) { LogWarn(LogSource(), message); }
void Logger::LogError(std::string_view message) { LogError(LogSource(), message); }

void Logger::LogInfo(const LogSource& source, std::string_view message) {
  Pipeline().Log(source, LogLevel::Info, message);
}
void Logger::LogWarn(const LogSource& source, std::string_view message) {
  Pipeline().Log(source, LogLevel::Warn, message);
}
void Logger::LogError(const LogSource& source, std::string_view message) {
  Pipeline().Log(source, LogLevel::Error, message);
}

void Logger::Flush() { Pipeline().Flush(); }

LogSink* Logger::SetSink(LogSink* sink) { return Pipeline().SetSink(sink); }

}  // namespace keldane
