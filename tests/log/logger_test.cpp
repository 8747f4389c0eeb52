/*
 * Checks how log lines are formatted, delivered to a sink and limited per source. The formatting
 * table calls the formatter directly, while the other logger tests go through the static Logger
 * functions and look at what arrived. Because the sink is shared by the whole process, the
 * threading test puts the earlier one back before it reads its own. The rate-limit test has to
 * poll, since the count of suppressed lines arrives later than the lines themselves.
 */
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

// Colour applies only if it is asked for and the level is Warn or Error. The reset sequence comes
// after the newline, so a coloured line does not end in \n. The message goes through unaltered,
// including newlines and escape bytes, and an empty one still leaves the blank after the level.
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
  // The captured lines come without their trailing newline, unlike the formatter's output above.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"[INFO] one", "[WARN] two", "[ERROR] three"}));
}

// A sink that records whether two writes ever overlapped.
class OverlapDetectingSink final : public LogSink {
 public:
  void Write(std::string_view line) override {
    // The exchange returns the old value, so true means another thread was still between this line
    // and the reset below. The vector has no lock of its own and relies on the logger to write one
    // line at a time.
    if (busy_.exchange(true)) overlapped_ = true;
    lines_.emplace_back(line);
    busy_ = false;
  }
  // Asking for colour makes each warning end in a reset sequence, so a line cut or mixed with
  // another shows up in the checks.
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
  // The sink lives on this test's stack, so the earlier one is kept here and restored before the
  // function ends.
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
  // Comes after the joins, so no thread of this test is still logging. The checks below expect all
  // 800 lines to have reached the sink by the time this returns.
  Logger::SetSink(previous);

  EXPECT_FALSE(sink.overlapped());
  ASSERT_EQ(sink.lines().size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : sink.lines()) {
    bool warn = line.rfind("\x1b[93m[WARN] warn ", 0) == 0 && line.ends_with("\n\x1b[0m");
    // An info line must end in the bare newline; a stray reset sequence after it would make it end
    // in m and fail.
    bool info = line.rfind("[INFO] info ", 0) == 0 && line.ends_with("\n");
    EXPECT_TRUE(warn || info) << line;
  }
}

// What a flood of lines from one source leaves in the log: the first 100
// (LOG_BURST's default) verbatim, and the rest counted in the writer's
// report, while another source's line goes through.
TEST(Logger, LimitsTheLinesOfOneSourceAndReportsTheRest) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  testing::LogCapture capture;
  const LogSource source = LogSource::Address("192.0.2.7");
  constexpr std::size_t kLines = 150;
  // The two clock readings enclose only the flood, and they later bound how many windows it can
  // have touched.
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kLines; ++i) {
    Logger::LogWarn(source, "line " + std::to_string(i));
  }
  const auto end = Clock::now();
  Logger::LogInfo(LogSource::Session("abc"), "another source");

  // The flood's lines written verbatim, and those its reports count.
  const std::string report_start = "[WARN] [Log] Suppressed ";
  const std::string report_end = " lines from 192.0.2.7.";
  std::vector<std::string> lines;
  std::vector<std::string> verbatim;
  std::size_t suppressed = 0;
  std::size_t reports = 0;
  const auto deadline = Clock::now() + 10s;
  // Each round counts again from zero because the capture returns every line so far. The loop ends
  // once written and suppressed lines add up to 150, or at the deadline, so a lost line makes the
  // test fail instead of hang.
  do {
    std::this_thread::sleep_for(20ms);
    lines = capture.Lines();
    verbatim.clear();
    suppressed = 0;
    reports = 0;
    for (const std::string& line : lines) {
      if (line.starts_with("[WARN] line ")) verbatim.push_back(line);
      if (line.starts_with(report_start) && line.ends_with(report_end)) {
        // Parsing starts right after the fixed prefix and stops at the first character that is not
        // a digit, so "50 lines from" yields 50.
        suppressed += std::stoull(line.substr(report_start.size()));
        ++reports;
      }
    }
  } while (verbatim.size() + suppressed < kLines && Clock::now() < deadline);
  EXPECT_EQ(verbatim.size() + suppressed, kLines);
  // An assertion and not an expectation, because the loop below indexes the first 100 entries.
  ASSERT_GE(verbatim.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(verbatim[i], "[WARN] line " + std::to_string(i));
  // A source's windows of a second start at its first line and at least a
  // second apart: a flood logged within one window (as it is unless this
  // thread stalls) has exactly 100 lines written and 50 counted.
  const std::size_t windows = static_cast<std::size_t>((end - start) / 1s) + 1;
  EXPECT_LE(verbatim.size(), 100 * windows);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] another source"), 1);
  EXPECT_EQ(lines.size(), verbatim.size() + reports + 1);  // nothing else
}

TEST(Logger, NeverLimitsLinesWithoutASource) {
  testing::LogCapture capture;
  // Ten times the burst allowed to a single source, so any limit applied to lines without a source
  // would show.
  for (int i = 0; i < 1000; ++i) Logger::LogInfo("line");
  EXPECT_EQ(capture.Lines().size(), 1000u);
}

TEST(LogSource, NamesAnAddressOrASession) {
  EXPECT_EQ(LogSource::Address("10.1.2.3").Name(), "10.1.2.3");
  EXPECT_EQ(LogSource::Session("0f1e").Name(), "session 0f1e");
  EXPECT_EQ(LogSource().Name(), "");
}

TEST(LogSource, KnowsTheIdOfASessionOnly) {
  EXPECT_EQ(LogSource::Session("0f1e").SessionId(), "0f1e");
  EXPECT_EQ(LogSource::Address("10.1.2.3").SessionId(), "");
  // An address that itself contains colons must still not be read as a session.
  EXPECT_EQ(LogSource::Address("::1").SessionId(), "");
  EXPECT_EQ(LogSource().SessionId(), "");
}

}  // namespace
}  // namespace keldane
