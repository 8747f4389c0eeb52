#include "log/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace keldane {
namespace {

struct FormatCase {
  const char* name;
  LogLevel level;
  std::string message;
  bool colour;
  std::string expected;
};

class FormatLogLineTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLogLineTest, WritesExactBytes) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatLogLine(c.level, c.message, c.colour), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FormatLogLineTest,
    ::testing::Values(
        FormatCase{"InfoOneLetter", LogLevel::Info, "x", false, "[INFO] x\n"},
        FormatCase{"ErrorEmptyKeepsBlank", LogLevel::Error, "", false, "[ERROR] \n"},
        FormatCase{"WarnPlain", LogLevel::Warn, "careful", false, "[WARN] careful\n"},
        FormatCase{"MessageUnchanged", LogLevel::Info, "a\nb\x1b", false, "[INFO] a\nb\x1b\n"},
        FormatCase{"InfoNeverColoured", LogLevel::Info, "m", true, "[INFO] m\n"},
        FormatCase{"WarnBrightYellow", LogLevel::Warn, "m", true, "\x1b[93m[WARN] m\n\x1b[0m"},
        FormatCase{"ErrorBrightRed", LogLevel::Error, "m", true, "\x1b[91m[ERROR] m\n\x1b[0m"}),
    [](const auto& info) { return info.param.name; });

TEST(Logger, SendsEachLevelToTheSink) {
  testing::LogCapture capture;
  Logger::LogInfo("one");
  Logger::LogWarn("two");
  Logger::LogError("three");
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"[INFO] one", "[WARN] two", "[ERROR] three"}));
}

// A sink that records whether two writes ever overlapped.
class OverlapDetectingSink final : public LogSink {
 public:
  void Write(std::string_view line) override {
    if (busy_.exchange(true)) overlapped_ = true;
    lines_.emplace_back(line);
    busy_ = false;
  }
  bool WantsColour() const override { return true; }
  bool overlapped() const { return overlapped_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
  std::vector<std::string> lines_;
};

TEST(Logger, LinesFromManyThreadsComeOutWholeWithTheirColour) {
  OverlapDetectingSink sink;
  LogSink* previous = Logger::SetSink(&sink);
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (t % 2 == 0) {
          Logger::LogWarn("warn " + std::to_string(t));
        } else {
          Logger::LogInfo("info " + std::to_string(t));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Logger::SetSink(previous);

  EXPECT_FALSE(sink.overlapped());
  ASSERT_EQ(sink.lines().size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : sink.lines()) {
    bool warn = line.rfind("\x1b[93m[WARN] warn ", 0) == 0 && line.ends_with("\n\x1b[0m");
    bool info = line.rfind("[INFO] info ", 0) == 0 && line.ends_with("\n");
    EXPECT_TRUE(warn || info) << line;
  }
}

// What a flood of lines from one source leaves in the log: the first 100
// (LOG_BURST's default) verbatim, then one line with the count of the rest.
TEST(Logger, LimitsTheLinesOfOneSourceAndReportsTheRest) {
  testing::LogCapture capture;
  const LogSource source = LogSource::Address("192.0.2.7");
  for (int i = 0; i < 150; ++i) Logger::LogWarn(source, "line " + std::to_string(i));
  Logger::LogInfo(LogSource::Session("abc"), "another source");

  const std::string report = "[WARN] [Log] Suppressed 50 lines from 192.0.2.7.";
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    lines = capture.Lines();
    if (std::find(lines.begin(), lines.end(), report) != lines.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[0], "[WARN] line 0");
  EXPECT_EQ(lines[99], "[WARN] line 99");
  EXPECT_EQ(lines[100], "[INFO] another source");
  EXPECT_EQ(lines[101], report);
}

TEST(Logger, NeverLimitsLinesWithoutASource) {
  testing::LogCapture capture;
  for (int i = 0; i < 1000; ++i) Logger::LogInfo("line");
  EXPECT_EQ(capture.Lines().size(), 1000u);
}

TEST(LogSource, NamesAnAddressOrASession) {
  EXPECT_EQ(LogSource::Address("10.1.2.3").Name(), "10.1.2.3");
  EXPECT_EQ(LogSource::Session("0f1e").Name(), "session 0f1e");
  EXPECT_EQ(LogSource().Name(), "");
}

}  // namespace
}  // namespace keldane
