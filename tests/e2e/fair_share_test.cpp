// The connection budget shared fairly between addresses, over TCP: one
// address that holds every session cannot keep another out, sessions of one
// address never evict each other, and normal use sees nothing of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// The address that takes every session, and the player's.
constexpr std::uint8_t kHog = 2;
constexpr std::uint8_t kPlayer = 3;

class FairShareEndToEnd : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra) {
    server_.emplace(TestEnvironment(port_, extra), port_);
  }

  // `count` sessions from `host`, with their ids.
  std::vector<std::pair<TestClient, std::string>> Sessions(int count, std::uint8_t host) {
    std::vector<std::pair<TestClient, std::string>> sessions;
    for (int i = 0; i < count; ++i) {
      TestClient client(port_, host);
      std::string id = client.Login();
      sessions.emplace_back(std::move(client), std::move(id));
    }
    return sessions;
  }

  std::uint16_t port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

TEST_F(FairShareEndToEnd, ALoginFromAnotherAddressTakesTheLongestIdleSessionsPlace) {
  StartServer({{"MAX_CONNECTIONS", "4"}, {"MAX_SESSIONS_PER_ADDRESS", "0"}});
  auto hog = Sessions(4, kHog);
  // All but the third ask for a snapshot: the third is idle longest, though
  // not the oldest.
  for (int i : {0, 1, 3}) hog[i].first.Snapshot();

  TestClient player(port_, kPlayer);
  EXPECT_NO_THROW(player.Login());
  EXPECT_TRUE(hog[2].first.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(FairShareEvictedLine("127.0.0.2", "127.0.0.3")));
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(hog[2].second)));
  for (int i : {0, 1, 3}) EXPECT_EQ(hog[i].first.Snapshot().Trains.size(), 2u);
  EXPECT_EQ(player.Snapshot().Trains.size(), 2u);
  EXPECT_EQ(server_->LinesStartingWith(kWarnLines).size(), 1u);
}

// A newcomer evicts a session only once it has logged in: connecting, or
// sending a wrong token, costs the sessions nothing.
TEST_F(FairShareEndToEnd, ANewcomerThatDoesNotLogInEvictsNothing) {
  StartServer(
      {{"MAX_CONNECTIONS", "2"}, {"MAX_SESSIONS_PER_ADDRESS", "0"}, {"LOGIN_TIMEOUT", "1"}});
  auto hog = Sessions(2, kHog);
  TestClient silent(port_, kPlayer);
  TestClient wrong(port_, kPlayer);
  wrong.SendLogin(kTestUser, "wrong-token");
  EXPECT_TRUE(silent.WaitForClose(kPatience));
  EXPECT_TRUE(wrong.WaitForClose(kPatience));
  for (auto& [client, id] : hog) EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
  EXPECT_TRUE(server_->LinesStartingWith(kFairShareEvicted).empty());

  TestClient player(port_, kPlayer);
  EXPECT_NO_THROW(player.Login());
  EXPECT_TRUE(server_->WaitForLine(FairShareEvictedLine("127.0.0.2", "127.0.0.3")));
}

TEST_F(FairShareEndToEnd, WithTheDefaultCapALoginPastItIsRefusedWhileAnotherAddressGetsIn) {
  StartServer({});
  auto hog = Sessions(256, kHog);
  TestClient past(port_, kHog);
  past.SendLogin(kTestUser, kTestToken);
  EXPECT_TRUE(past.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(TooManySessionsLine("127.0.0.2")));
  TestClient player(port_, kPlayer);
  EXPECT_NO_THROW(player.Login());
  EXPECT_EQ(player.Snapshot().Trains.size(), 2u);
}

// With NET_BLOCK_IPV4 30, 127.0.0.4 to .7 are one source: their sessions
// count against one cap, while 127.0.0.8 is another source.
TEST_F(FairShareEndToEnd, AddressesOfOneBlockShareTheirCap) {
  StartServer({{"NET_BLOCK_IPV4", "30"}, {"MAX_SESSIONS_PER_ADDRESS", "2"}});
  TestClient first(port_, 4);
  first.Login();
  TestClient second(port_, 5);
  second.Login();
  TestClient third(port_, 6);
  third.SendLogin(kTestUser, kTestToken);
  EXPECT_TRUE(third.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(TooManySessionsLine("127.0.0.6")));
  TestClient other(port_, 8);
  EXPECT_NO_THROW(other.Login());
}

// Forty clients of one address log in at once, and twenty of them ask for
// ten snapshots each: every one is served, and the log holds nothing but
// the start-up and the sessions.
TEST_F(FairShareEndToEnd, NormalUseIsUnchanged) {
  StartServer({});
  std::vector<TestClient> clients;
  for (int i = 0; i < 40; ++i) clients.emplace_back(port_, kHog);
  for (TestClient& client : clients) client.Send(LoginFrame());
  std::vector<std::string> ids;
  for (TestClient& client : clients) {
    const std::optional<Packet> reply =
        client.WaitFor(PacketType::AuthResponse, Clock::now() + kPatience);
    ASSERT_TRUE(reply);
    ids.push_back(reply->GetData<AuthResponsePacket>()->Ticket.value_or(""));
  }
  std::string requests;
  for (int i = 0; i < 10; ++i) requests += SnapshotRequestFrame();
  for (int i = 0; i < 20; ++i) clients[i].Send(requests);
  for (int i = 0; i < 20; ++i) {
    for (int snapshot = 0; snapshot < 10; ++snapshot) {
      ASSERT_TRUE(clients[i].WaitFor(PacketType::StateUpdate, Clock::now() + kPatience));
    }
  }
  for (const std::string& id : ids) EXPECT_TRUE(server_->WaitForLine(SessionStartedLine(id)));
  std::vector<std::string> expected = {kBanner, ListenerLine(std::to_string(port_))};
  for (const std::string& line : server_->Lines()) {
    if (line.starts_with(kSessionStarted)) continue;
    EXPECT_TRUE(line == expected[0] || line == expected[1]) << line;
  }
}

}  // namespace
}  // namespace keldane::testing
