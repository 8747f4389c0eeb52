// The harness itself: a server that cannot start fails the test at once
// instead of ending the test binary, a crashed server fails the test,
// reserved ports stay ours, children report back, and the frames a client
// sends are the protocol's lines.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "child_process.h"
#include "loopback.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// A server that exits at start-up: its port parses but is out of range.
Environment FailingEnvironment(std::uint16_t port) {
  return TestEnvironment(port, {{"PORT", "70000"}});
}

TEST(Harness, StartThrowsAsSoonAsTheServerExits) {
  std::uint16_t port = FreeLoopbackPort();
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(TestServer(FailingEnvironment(port), port), std::runtime_error);
  EXPECT_LT(Clock::now() - start, kPatience / 2);
}

TEST(Harness, WaitsForLinesEndWithTheOutput) {
  TestServer server(FailingEnvironment(FreeLoopbackPort()), std::nullopt);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(server.WaitForLine("a line the server never writes"));
  EXPECT_FALSE(server.WaitForLineStartingWith("[NEVER]").has_value());
  EXPECT_LT(Clock::now() - start, kPatience / 2);
}

TEST(Harness, AServerEndedByASignalFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        std::uint16_t port = FreeLoopbackPort();
        TestServer server(TestEnvironment(port), port);
        kill(server.Pid(), SIGSEGV);
        server.WaitForExit();
      },
      "the server crashed or a sanitizer stopped it");
}

TEST(Harness, ExitStatusComesWithEveryLine) {
  TestServer server(FailingEnvironment(FreeLoopbackPort()), std::nullopt);
  ASSERT_EQ(server.WaitForExit(), 1);
  EXPECT_EQ(server.Lines().size(), 3u);
}

// Binds a plain socket to `address`:`port`; true if that worked.
bool CanBind(in_addr_t address, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(address);
  endpoint.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) == 0;
  close(fd);
  return bound;
}

TEST(Harness, ReservedPortCannotBeBoundByOthers) {
  std::uint16_t port = FreeLoopbackPort();
  EXPECT_FALSE(CanBind(INADDR_LOOPBACK, port));
  EXPECT_FALSE(CanBind(INADDR_LOOPBACK + 1, port));  // 127.0.0.2

  TestServer server(TestEnvironment(port), port);
  EXPECT_TRUE(CanConnect(port));
}

TEST(Harness, RunInChildrenGivesEachChildsResultOrNothing) {
  const std::vector<std::optional<std::string>> results = RunInChildren(
      3,
      [](int index) -> std::string {
        if (index == 1) _exit(3);  // a child that fails
        return "child " + std::to_string(index);
      },
      Clock::now() + kPatience);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], std::optional<std::string>("child 0"));
  EXPECT_EQ(results[1], std::nullopt);
  EXPECT_EQ(results[2], std::optional<std::string>("child 2"));
}

TEST(Harness, FramesAreTheProtocolsLines) {
  EXPECT_EQ(SnapshotRequestFrame(), "{\"Type\":4,\"Payload\":\"{}\"}\n");
  EXPECT_EQ(SetSwitchFrame(-3, true),
            "{\"Type\":3,\"Payload\":\"{\\u0022SwitchId\\u0022:-3,"
            "\\u0022TargetSwitched\\u0022:true}\"}\n");
  EXPECT_EQ(LoginFrame("u", "t"),
            "{\"Type\":1,\"Payload\":\"{\\u0022Username\\u0022:\\u0022u\\u0022,"
            "\\u0022Password\\u0022:\\u0022t\\u0022}\"}\n");
}

}  // namespace
}  // namespace keldane::testing
