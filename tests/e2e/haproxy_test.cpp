// Three servers behind a real HAProxy on loopback, in mode tcp with
// send-proxy-v2, as a fleet runs: HAProxy connects to the servers from
// 127.0.0.1, their trusted proxy, and the players from 127.0.0.2 to
// 127.0.0.9 are known by their own addresses behind it. HAProxy balances by
// source address, so one player's connections all reach one server.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "external_program.h"
#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

constexpr std::uint8_t kFirstPlayer = 2;
constexpr std::uint8_t kLastPlayer = 9;

// HAProxy running in the foreground with a configuration of its own, in a
// folder of its own; stopped when the object goes.
class Haproxy {
 public:
  Haproxy(const std::string& program, const std::string& configuration)
      : process_(program, {"-db", "-q", "-f", Written(configuration)}, {}) {}

  // Whether HAProxy is still running.
  bool Running() { return process_.Running(); }

 private:
  std::string Written(const std::string& configuration) const {
    const std::filesystem::path path = folder_.Path() / "haproxy.cfg";
    std::ofstream(path) << configuration;
    return path.string();
  }

  const TempDirectory folder_;
  ExternalProgram process_;
};

class HaproxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    haproxy_path_ = FindProgram("haproxy");
    if (!haproxy_path_) {
      GTEST_SKIP() << "haproxy is missing: scripts/setup installs the haproxy package";
    }
  }

  // Starts the three servers, trusting 127.0.0.1, with `extra` settings,
  // and HAProxy in front of them.
  void StartFleet(const Environment& extra = {}) {
    std::string configuration =
        "global\n"
        "  maxconn 1000\n"
        "defaults\n"
        "  mode tcp\n"
        "  timeout connect 5s\n"
        "  timeout client 60s\n"
        "  timeout server 60s\n"
        "frontend players\n"
        "  bind 127.0.0.1:" +
        std::to_string(front_) +
        "\n"
        "  default_backend servers\n"
        "backend servers\n"
        "  balance source\n";
    Environment environment{{"PROXY_PROTOCOL_FROM", "127.0.0.1"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      servers_.push_back(
          std::make_unique<TestServer>(TestEnvironment(ports_[i], environment), ports_[i]));
      configuration += "  server s" + std::to_string(i) +
                       " 127.0.0.1:" + std::to_string(ports_[i]) + " send-proxy-v2\n";
    }
    haproxy_.emplace(*haproxy_path_, configuration);
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!CanConnect(front_) && haproxy_->Running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(CanConnect(front_)) << "HAProxy does not listen";
  }

  // Waits until one server's log holds `line`; true if it did in time.
  bool SomeServerLogs(const std::string& line) const {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      for (const auto& server : servers_) {
        if (server->WaitForLine(line, 0ms)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool AnyServerLineHolds(const std::string& text) const {
    for (const auto& server : servers_) {
      for (const std::string& line : server->Lines()) {
        if (line.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

  const std::uint16_t front_ = FreeLoopbackPort();
  const std::array<std::uint16_t, 3> ports_ = {FreeLoopbackPort(), FreeLoopbackPort(),
                                               FreeLoopbackPort()};
  std::vector<std::unique_ptr<TestServer>> servers_;
  std::optional<std::string> haproxy_path_;
  std::optional<Haproxy> haproxy_;
};

TEST_F(HaproxyTest, TheServersLogsNameThePlayersOwnAddresses) {
  StartFleet();
  for (std::uint8_t host = kFirstPlayer; host <= kLastPlayer; ++host) {
    TestClient player(front_, host);
    EXPECT_NO_THROW(player.Login());
    EXPECT_EQ(player.Snapshot().Trains.size(), 2u);

    TestClient wrong(front_, host);
    const std::uint16_t port = wrong.LocalPort();
    wrong.SendLogin(kTestUser, "wrong-token");
    EXPECT_TRUE(wrong.WaitForClose(kPatience));
    EXPECT_TRUE(SomeServerLogs(kInvalidCredentials + std::string("127.0.0.") +
                               std::to_string(host) + ":" + std::to_string(port)));
  }
  EXPECT_FALSE(AnyServerLineHolds("from 127.0.0.1"));
}

TEST_F(HaproxyTest, AThirdSessionFromOneAddressIsRefusedWhileAnotherGetsIn) {
  StartFleet({{"MAX_SESSIONS_PER_ADDRESS", "2"}});
  TestClient first(front_, kFirstPlayer);
  first.Login();
  TestClient second(front_, kFirstPlayer);
  second.Login();
  TestClient third(front_, kFirstPlayer);
  third.SendLogin(kTestUser, kTestToken);
  EXPECT_TRUE(third.WaitForClose(kPatience));
  EXPECT_TRUE(SomeServerLogs(TooManySessionsLine("127.0.0.2")));

  TestClient other(front_, kFirstPlayer + 1);
  EXPECT_NO_THROW(other.Login());
  EXPECT_EQ(first.Snapshot().Trains.size(), 2u);
}

// Straight to a server from 127.0.0.1, the proxy's address, without a
// header: that connection is closed, and the players behind HAProxy are
// served on.
TEST_F(HaproxyTest, AMalformedHeaderFromTheProxysAddressClosesThatConnectionOnly) {
  StartFleet();
  std::vector<TestClient> players;
  for (std::uint8_t host = kFirstPlayer; host <= kLastPlayer; ++host) {
    players.emplace_back(front_, host);
    players.back().Login();
  }
  for (std::uint16_t port : ports_) {
    TestClient bad(port, 1);
    bad.Send("GET /readyz HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(bad.WaitForClose(kPatience));
  }
  EXPECT_TRUE(SomeServerLogs(ProxyHeaderFailureLine("127.0.0.1", "it is not a PROXY header")));
  for (TestClient& player : players) EXPECT_EQ(player.Snapshot().Trains.size(), 2u);
  EXPECT_NO_THROW(TestClient(front_, kLastPlayer).Login());
}

// Straight to a server from an address that is not the proxy's: a PROXY
// header there is a first line that is not a login, and names no one.
TEST_F(HaproxyTest, AHeaderFromAnUnlistedAddressIsNotBelieved) {
  StartFleet();
  TestClient liar(ports_[0], kFirstPlayer);
  liar.Send("PROXY TCP4 127.0.0.250 127.0.0.1 4242 1337\r\n" + LoginFrame());
  EXPECT_TRUE(liar.WaitForClose(kPatience));
  EXPECT_TRUE(servers_[0]->WaitForLineStartingWith(kClientError));
  EXPECT_FALSE(AnyServerLineHolds("127.0.0.250"));
  EXPECT_NO_THROW(TestClient(front_, kFirstPlayer).Login());
}

}  // namespace
}  // namespace keldane::testing
