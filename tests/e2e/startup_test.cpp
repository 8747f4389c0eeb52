// Start-up of the real server process: banner, PORT rule, listener failures,
// the warning about missing credentials and the number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "loopback.h"
#include "runtime/usable_cpus.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// Runs the server as a child process for each case and judges it from outside, by its output
// lines, exit status, accepted connections and thread count in /proc. A test builds an environment
// with TestEnvironment, hands it to a TestServer and waits for a line, an exit or a login before
// it looks at anything else, because the process starts on its own time. TestServer gets the port
// where the test expects its own listener, and nullopt where start-up fails or the port is not one
// the test picked.
TEST(Startup, LogsBannerThenListenerLineAndAcceptsConnections) {
  std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port), port);
  // Lines() is read after this wait; since the listener line is expected second, the banner must
  // be there by then too.
  ASSERT_TRUE(server.WaitForLine(ListenerLine(std::to_string(port))));
  std::vector<std::string> lines = server.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], ListenerLine(std::to_string(port)));
  EXPECT_TRUE(CanConnect(port));
}

// The text is made by a function because the free port is known only when the test runs.
struct PortTextCase {
  const char* name;
  std::string (*text)(std::uint16_t port);
};

class PortTextTest : public ::testing::TestWithParam<PortTextCase> {};

// With free port 40000 the server gets " 40000 " or "+40000", and both must give the listener line
// for plain 40000.
TEST_P(PortTextTest, BindsTheWrittenPort) {
  std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"PORT", GetParam().text(port)}}), port);
  EXPECT_TRUE(server.WaitForLine(ListenerLine(std::to_string(port))));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextTest,
    ::testing::Values(
        PortTextCase{"BlanksAround", [](std::uint16_t p) { return " " + std::to_string(p) + " "; }},
        PortTextCase{"PlusSign", [](std::uint16_t p) { return "+" + std::to_string(p); }}),
    [](const auto& info) { return info.param.name; });

class UnparsablePortTest : public ::testing::TestWithParam<const char*> {};

// The out-of-range test below finds the listener line ahead of the error, so this line tells which
// port was chosen, not that 1337 could be bound.
TEST_P(UnparsablePortTest, FallsBackTo1337) {
  TestServer server(TestEnvironment(0, {{"PORT", GetParam()}}), std::nullopt);
  EXPECT_TRUE(server.WaitForLine(ListenerLine("1337")));
}

// The third text is too large for 32 bits. The last two begin with digits, so a parser that
// stopped at the first odd character would wrongly yield 8080 or 0 instead of falling back.
INSTANTIATE_TEST_SUITE_P(Texts, UnparsablePortTest,
                         ::testing::Values("", "letters", "99999999999", "8080.0", "0x1F90"));

// Zero is a valid number, so there is no fallback to 1337. The line shows the configured 0, not
// the port the system picks for such a bind.
TEST(Startup, PortZeroIsShownAsZero) {
  TestServer server(TestEnvironment(0, {{"PORT", "0"}}), std::nullopt);
  EXPECT_TRUE(server.WaitForLine(ListenerLine("0")));
}

class PortOutOfRangeTest : public ::testing::TestWithParam<const char*> {};

// -1 and 70000 parse as integers but lie outside 0 to 65535. They are not replaced by 1337: the
// listener line repeats them, then the error follows and the process exits with a non-zero status.
TEST_P(PortOutOfRangeTest, FailsAfterTheTwoLines) {
  TestServer server(TestEnvironment(0, {{"PORT", GetParam()}}), std::nullopt);
  std::optional<int> status = server.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::vector<std::string> lines = server.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], ListenerLine(GetParam()));
  EXPECT_TRUE(lines[2].starts_with(kErrorLines)) << lines[2];
}

INSTANTIATE_TEST_SUITE_P(Ports, PortOutOfRangeTest, ::testing::Values("-1", "70000"));

TEST(Startup, PortInUseFailsWithAnError) {
  std::uint16_t port = FreeLoopbackPort();
  // This server stays in scope to the end of the test, so it still holds the port while the second
  // one tries to bind it.
  TestServer first(TestEnvironment(port), port);
  TestServer second(TestEnvironment(port), std::nullopt);
  std::optional<int> status = second.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::vector<std::string> lines = second.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with(kErrorLines)) << lines[2];
}

// The extra variables go in first and the drop flags erase afterwards, so a dropped variable is
// truly unset rather than empty.
struct CredentialsCase {
  const char* name;
  Environment extra;
  bool drop_user;
  bool drop_token;
  std::string reason;  // what the warning says after kNoLoginCanSucceed
};

class MissingCredentialsTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(MissingCredentialsTest, WarnsWithoutShowingTheToken) {
  const CredentialsCase& c = GetParam();
  std::uint16_t port = FreeLoopbackPort();
  Environment environment = TestEnvironment(port, c.extra);
  if (c.drop_user) environment.erase("ACCESS_USER");
  if (c.drop_token) environment.erase("ACCESS_TOKEN");
  TestServer server(environment, port);
  EXPECT_TRUE(server.WaitForLine(kNoLoginCanSucceed + c.reason));
  // TokenTooShort is the case that sets this token, 8 characters where 11 are wanted, so there the
  // loop can catch a warning that quotes it.
  for (const std::string& line : server.Lines()) {
    EXPECT_EQ(line.find("zq-short"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MissingCredentialsTest,
    ::testing::Values(
        CredentialsCase{"UserUnset", {}, true, false, "ACCESS_USER is not set."},
        CredentialsCase{"TokenUnset", {}, false, true, "ACCESS_TOKEN is not set."},
        CredentialsCase{"TokenTooShort",
                        {{"ACCESS_TOKEN", "zq-short"}},
                        false,
                        false,
                        "ACCESS_TOKEN is not 11 characters long."},
        CredentialsCase{
            "BothUnset", {}, true, true, "ACCESS_USER is not set and ACCESS_TOKEN is not set."}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, NoWarningWhenCredentialsAreUsable) {
  std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port), port);
  TestClient client(port);
  // An absent warning cannot be waited for; the finished login shows that the server is already
  // serving when its lines are read.
  client.Login();
  EXPECT_TRUE(server.LinesStartingWith(kWarnLines).empty());
}

// The threads of a process, from /proc.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 8 characters long, and stoi skips the blanks after it, so a line with 12 behind
    // the label gives 12.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  // Reached when the process is gone, as the file then does not open, or when no such line exists.
  return -1;
}

struct WorkersCase {
  const char* name;
  const char* workers;
  std::size_t expected;  // 0: one per usable CPU; never more than those
};

class WorkersTest : public ::testing::TestWithParam<WorkersCase> {};

// The threads of a server started with WORKERS set to `workers`, once it
// serves a login, by when every worker runs.
int ThreadsOfServerWith(const std::string& workers) {
  std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"WORKERS", workers}}), port);
  TestClient client(port);
  client.Login();
  return ThreadsOf(server.Pid());
}

// A server's threads beside its workers (the main thread, the log's writer,
// and whatever a sanitizer adds) are the same however many workers it has:
// WORKERS of them, or one per usable CPU, never more.
TEST_P(WorkersTest, MakesAsManyWorkersAsAsked) {
  const std::size_t usable = UsableCpus();
  // On 8 usable CPUs, "2" expects 2 workers and an expected 0 means 8; on a single CPU even "2"
  // expects 1.
  const std::size_t workers =
      GetParam().expected > 0 ? std::min(GetParam().expected, usable) : usable;
  // The subtraction cancels the threads both servers have in common: with k of them, two workers
  // give (2 + k) - (1 + k) = 1. The servers run one after the other, each ending with its call.
  EXPECT_EQ(ThreadsOfServerWith(GetParam().workers) - ThreadsOfServerWith("1"),
            static_cast<int>(workers) - 1);
}

INSTANTIATE_TEST_SUITE_P(Values, WorkersTest,
                         ::testing::Values(WorkersCase{"Two", "2", 2},
                                           WorkersCase{"Default", "0", 0},
                                           WorkersCase{"Unparsable", "many", 0},
                                           WorkersCase{"MoreThanCpus", "100000", 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::testing
