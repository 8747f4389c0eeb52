// The harness itself: a server that cannot start fails the test at once
// instead of ending the test binary, a crashed server fails the test, and
// reserved ports stay ours.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "e2e/server_process.h"
#include "e2e/test_client.h"

namespace keldane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A server that exits at start-up: its port parses but is out of range.
ServerProcess::Environment FailingEnvironment(std::uint16_t port) {
  return TestEnvironment(port, {{"PORT", "70000"}});
}

TEST(Harness, StartThrowsAsSoonAsTheServerExits) {
  std::uint16_t port = FreeLoopbackPort();
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(ServerProcess(FailingEnvironment(port), port), std::runtime_error);
  EXPECT_LT(Clock::now() - start, kPatience / 2);
}

TEST(Harness, WaitsForLinesEndWithTheOutput) {
  ServerProcess server(FailingEnvironment(FreeLoopbackPort()), std::nullopt, false);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(server.WaitForLine("a line the server never writes"));
  EXPECT_FALSE(server.WaitForLineStartingWith("[NEVER]").has_value());
  EXPECT_LT(Clock::now() - start, kPatience / 2);
}

TEST(Harness, AServerEndedByASignalFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        std::uint16_t port = FreeLoopbackPort();
        ServerProcess server(TestEnvironment(port), port);
        kill(server.Pid(), SIGSEGV);
        server.WaitForExit();
      },
      "the server crashed or a sanitizer stopped it");
}

TEST(Harness, ExitStatusComesWithEveryLine) {
  ServerProcess server(FailingEnvironment(FreeLoopbackPort()), std::nullopt, false);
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

  ServerProcess server(TestEnvironment(port), port);
  EXPECT_TRUE(TestClient::CanConnect(port));
}

}  // namespace
}  // namespace keldane::testing
