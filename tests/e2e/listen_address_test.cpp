// LISTEN_ADDRESS of the real server: it listens on the one address given,
// IPv4 or IPv6 ("::" both), and on no other address of the machine; it names
// an IPv4 peer as IPv4 also on a dual-stack listener; and a value it cannot
// listen on stops start-up. Unset, it listens on every IPv4 interface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// A connection to `address`:`port` once one is accepted, within the
// patience; nullopt when none is.
std::optional<TestClient> ConnectWhenListening(const std::string& address, std::uint16_t port) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  for (;;) {
    if (std::optional<TestClient> client = TestClient::TryConnectTo(address, port)) return client;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

struct Reachable {
  std::string address;  // connected to
  std::string named;    // how the log names the client's address
};

struct ListenCase {
  const char* name;
  std::optional<std::string> listen;
  std::vector<Reachable> reachable;
  std::vector<std::string> unreachable;
};

class ListenAddressTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressTest, ServesItsAddressesAndNoOther) {
  const ListenCase& c = GetParam();
  const std::uint16_t port = FreeLoopbackPort();
  Environment environment = TestEnvironment(port);
  if (c.listen) environment["LISTEN_ADDRESS"] = *c.listen;
  TestServer server(environment, std::nullopt);
  ASSERT_TRUE(ConnectWhenListening(c.reachable.front().address, port)) << server.Ending();

  for (const Reachable& where : c.reachable) {
    std::optional<TestClient> client = TestClient::TryConnectTo(where.address, port);
    ASSERT_TRUE(client) << where.address;
    client->SendLogin(kTestUser, "wrong-token");
    EXPECT_TRUE(client->WaitForClose(kPatience));
    EXPECT_TRUE(server.WaitForLine(kInvalidCredentials + where.named + ":" +
                                   std::to_string(client->LocalPort())))
        << where.address;
  }
  for (const std::string& address : c.unreachable) {
    EXPECT_FALSE(TestClient::TryConnectTo(address, port)) << address;
  }
  // Where it listens changes no start-up line.
  const std::vector<std::string> lines = server.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], ListenerLine(std::to_string(port)));
}

// 127.0.0.2 is loopback as well, but another address of the machine; a
// connection to it comes from 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenAddressTest,
    ::testing::Values(
        ListenCase{"Unset",
                   std::nullopt,
                   {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "127.0.0.1"}},
                   {"::1"}},
        ListenCase{"Ipv4Loopback", "127.0.0.1", {{"127.0.0.1", "127.0.0.1"}}, {"127.0.0.2", "::1"}},
        ListenCase{"Ipv6Loopback", "::1", {{"::1", "[::1]"}}, {"127.0.0.1"}},
        ListenCase{"DualStack",
                   "::",
                   {{"::1", "[::1]"}, {"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "127.0.0.1"}},
                   {}}),
    [](const auto& info) { return info.param.name; });

struct BadAddressCase {
  const char* name;
  const char* listen;
  std::string error;  // after "[ERROR] [Server] Cannot listen"; PORT stands for the port
};

class BadListenAddressTest : public ::testing::TestWithParam<BadAddressCase> {};

TEST_P(BadListenAddressTest, StopsStartUpWithOneErrorLine) {
  const BadAddressCase& c = GetParam();
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"LISTEN_ADDRESS", c.listen}}), std::nullopt);
  const std::optional<int> status = server.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::string error = "[ERROR] [Server] Cannot listen" + c.error;
  if (const std::size_t at = error.find("PORT"); at != std::string::npos) {
    error.replace(at, 4, std::to_string(port));
  }
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{kBanner, ListenerLine(std::to_string(port)), error}));
  EXPECT_FALSE(CanConnect(port));
}

// 192.0.2.1 is a documentation address, never this machine's: the bind
// fails, and nothing is sent anywhere.
INSTANTIATE_TEST_SUITE_P(
    Values, BadListenAddressTest,
    ::testing::Values(BadAddressCase{"HostName", "localhost",
                                     ": LISTEN_ADDRESS \"localhost\" is not an IP address."},
                      BadAddressCase{"Empty", "", ": LISTEN_ADDRESS \"\" is not an IP address."},
                      BadAddressCase{"WithPort", "127.0.0.1:1337",
                                     ": LISTEN_ADDRESS \"127.0.0.1:1337\" is not an IP address."},
                      BadAddressCase{"NotOfThisHost", "192.0.2.1",
                                     " on 192.0.2.1:PORT: Cannot assign requested address."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::testing
