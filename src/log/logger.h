#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/log_level.h"

namespace keldane {

// Destination of the log's lines. The default writes to standard output;
// tests install their own to read what was logged. Called only from the log's
// writer thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Takes one complete, already formatted line (its colour codes included).
  virtual void Write(std::string_view line) = 0;
  // Ends a batch of lines: whatever was taken must now be written out.
  virtual void Flush() {}
  // Whether lines for this sink carry colour control sequences.
  virtual bool WantsColour() const = 0;
};

// Who caused a log line, for the log's rate limit: a client's address before
// it has logged in, its session after. Lines without a source (start-up, the
// server's own) are never limited.
class LogSource {
 public:
  // No source: lines are never limited.
  LogSource() = default;
  // A client address, as text ("127.0.0.1").
  static LogSource Address(std::string_view address);
  // A session, by its id.
  static LogSource Session(std::string_view id);

  // How the log names the source when it reports suppressed lines; empty for
  // no source.
  std::string_view Name() const;
  // The id of a source made by Session; empty for any other.
  std::string_view SessionId() const;

 private:
  // Named `prefix` followed by `name`.
  LogSource(std::string_view prefix, std::string_view name);
  // Shared, so that the copies a session hands around cost no text of their
  // own; the text and its count in one allocation, ended by a NUL.
  std::shared_ptr<const char[]> name_;
};

// The server's console log: one level-tagged line per message, warnings in
// bright yellow and errors in bright red when colour is wanted.
//
// Callable from any thread, and never waits for standard output: a line is
// queued (LOG_QUEUE_LINES of them at most, 65536 by default) and one writer
// thread writes them in order and flushes after each batch. When the queue is
// full, lines are dropped and counted, and one WARN line says how many once
// there is room. Each line, with its colour and reset, comes out as one unit.
//
// Lines with a source are limited per source: LOG_BURST lines (100 by
// default) in each second go out verbatim, the rest are counted, and one WARN
// line a second says how many lines of the source were suppressed.
class Logger {
 public:
  static void LogInfo(std::string_view message);
  static void LogWarn(std::string_view message);
  static void LogError(std::string_view message);

  static void LogInfo(const LogSource& source, std::string_view message);
  static void LogWarn(const LogSource& source, std::string_view message);
  static void LogError(const LogSource& source, std::string_view message);

  // Waits until every line logged before the call has been written.
  static void Flush();

  // Writes the lines logged so far, then replaces the process's sink and
  // returns the previous one; nullptr restores standard output. Meant for tests.
  static LogSink* SetSink(LogSink* sink);
};

// The exact bytes of one log line: optional colour, the level's prefix, the
// message unchanged, a line feed, and the colour reset.
std::string FormatLogLine(LogLevel level, std::string_view message, bool colour);

}  // namespace keldane
