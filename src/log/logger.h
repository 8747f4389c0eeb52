#pragma once

#include <string>
#include <string_view>

namespace keldane {

enum class LogLevel { Info, Warn, Error };

// Destination of the log's lines. The default writes to standard output and
// flushes after every line; tests install their own to read what was logged.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes one complete, already formatted line (its colour codes included).
  virtual void Write(std::string_view line) = 0;
  // Whether lines for this sink carry colour control sequences.
  virtual bool WantsColour() const = 0;
};

// The server's console log: one level-tagged line per message, warnings in
// bright yellow and errors in bright red when colour is wanted.
// Callable from any thread: each line, with its colour and reset, is written
// as one unit and never mixes with another thread's line.
class Logger {
 public:
  static void LogInfo(std::string_view message);
  static void LogWarn(std::string_view message);
  static void LogError(std::string_view message);

  // Replaces the process's sink and returns the previous one; nullptr restores
  // standard output. Meant for tests.
  static LogSink* SetSink(LogSink* sink);
};

// The exact bytes of one log line: optional colour, the level's prefix, the
// message unchanged, a line feed, and the colour reset.
std::string FormatLogLine(LogLevel level, std::string_view message, bool colour);

}  // namespace keldane
