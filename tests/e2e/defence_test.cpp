// The server under attack, over TCP: each defence contains one kind of abuse
// while a well-behaved client, from another address, is still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// Attackers connect from 127.0.0.2 and up; the well-behaved client from
// 127.0.0.1.
constexpr std::uint8_t kAttacker = 2;

class DefenceTest : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra) {
    server_.emplace(TestEnvironment(port_, extra), port_);
  }

  // A fresh login from the well-behaved address, answered, and its snapshot
  // answered too.
  void ExpectAWellBehavedClientIsServed() {
    TestClient client(port_);
    EXPECT_NO_THROW(client.Login());
    EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
  }

  // Connections from `host` that send nothing.
  std::vector<std::unique_ptr<TestClient>> Silent(int count, std::uint8_t host) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<TestClient>(port_, host));
    return clients;
  }

  // Sums N over the lines that say N lines from `source` were suppressed.
  std::uint64_t SuppressedFrom(const std::string& source) {
    std::uint64_t total = 0;
    for (const std::string& line : server_->LinesStartingWith(kSuppressedLines)) {
      const std::uint64_t count =
          std::stoull(line.substr(std::string_view(kSuppressedLines).size()));
      if (line == SuppressedLine(count, source)) total += count;
    }
    return total;
  }

  std::uint16_t port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

TEST_F(DefenceTest, AnAddressPastItsPendingConnectionsIsRefused) {
  StartServer({{"MAX_PENDING_PER_ADDRESS", "4"}});
  auto waiting = Silent(4, kAttacker);
  TestClient refused(port_, kAttacker);
  EXPECT_TRUE(refused.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(RefusedPendingLine("127.0.0.2", 4)));

  ExpectAWellBehavedClientIsServed();
  for (auto& client : waiting) EXPECT_FALSE(client->WaitForClose(0ms));

  // A connection that has sent its login line no longer counts as waiting.
  waiting[0]->Login();
  TestClient next(port_, kAttacker);
  EXPECT_NO_THROW(next.Login());
}

TEST_F(DefenceTest, AConnectionWithoutItsLoginLineIsClosedAtTheDeadline) {
  StartServer({{"LOGIN_TIMEOUT", "1"}});
  TestClient session(port_);
  session.Login();
  // Taken before the connects: each deadline starts when the server accepts,
  // which is later, so however long this thread stalls, no close comes
  // sooner than a second after it.
  const auto start = Clock::now();
  TestClient silent(port_, kAttacker);
  TestClient partial(port_, kAttacker);
  partial.Send(R"({"Type":1,"Payload":)");  // a login line that never ends

  EXPECT_TRUE(silent.WaitForClose(kPatience));
  EXPECT_TRUE(partial.WaitForClose(kPatience));
  EXPECT_GE(Clock::now() - start, 900ms);

  // The deadline is for the login line only: the session lives on.
  EXPECT_EQ(session.Snapshot().Switches.size(), 12u);
  ExpectAWellBehavedClientIsServed();
  EXPECT_TRUE(server_->LinesStartingWith(kWarnLines).empty());  // closed quietly
}

TEST_F(DefenceTest, WhenTheBudgetIsFullTheOldestWaitingConnectionGivesWay) {
  StartServer({{"MAX_CONNECTIONS", "4"}});
  TestClient session(port_);
  session.Login();
  auto oldest = Silent(1, kAttacker);
  auto newer = Silent(2, kAttacker + 1);

  // A fifth connection: the oldest silent one is closed to make room.
  TestClient newcomer(port_);
  EXPECT_TRUE(oldest[0]->WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(EvictedLine("127.0.0.2")));
  EXPECT_NO_THROW(newcomer.Login());
  EXPECT_EQ(session.Snapshot().Trains.size(), 2u);
  for (auto& client : newer) EXPECT_FALSE(client->WaitForClose(0ms));
}

// A budget full of sessions, one per address: no address may take another's
// place, so a newcomer is refused and the sessions are kept.
TEST_F(DefenceTest, WhenEveryAddressHoldsItsShareANewcomerIsRefused) {
  StartServer({{"MAX_CONNECTIONS", "2"}});
  TestClient first(port_);
  first.Login();
  TestClient second(port_, kAttacker + 1);
  second.Login();

  TestClient refused(port_, kAttacker);
  EXPECT_TRUE(refused.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(RefusedFullLine("127.0.0.2", 2)));
  TestClient again(port_);
  EXPECT_TRUE(again.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(RefusedFullLine("127.0.0.1", 2)));
  EXPECT_EQ(first.Snapshot().Trains.size(), 2u);
  EXPECT_EQ(second.Snapshot().Trains.size(), 2u);
}

TEST_F(DefenceTest, AnAddressPastItsSessionsIsRefusedAsAClientError) {
  StartServer({{"MAX_SESSIONS_PER_ADDRESS", "2"}});
  auto first = std::make_unique<TestClient>(port_, kAttacker);
  const std::string id = first->Login();
  TestClient second(port_, kAttacker);
  second.Login();

  TestClient third(port_, kAttacker);
  third.SendLogin(kTestUser, kTestToken);
  EXPECT_TRUE(third.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(TooManySessionsLine("127.0.0.2")));
  ExpectAWellBehavedClientIsServed();

  // When one of its sessions ends, the address may open another.
  first.reset();
  ASSERT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
  TestClient fourth(port_, kAttacker);
  EXPECT_NO_THROW(fourth.Login());
}

// Ids no level defines, named by the thousand, leave the tables as they
// were: the rules still judge as before, and the denial still names the
// lowest active id.
TEST_F(DefenceTest, ThousandsOfUnknownIdsChangeNothingForLaterChecks) {
  StartServer({{"SWITCH_DELAY", "0"},
               {"REQUEST_RATE", "100000"},
               {"REQUEST_BURST", "100000"},
               {"LOG_BURST", "1000000"},
               {"MAX_PENDING_CHANGES", "100000"}});
  TestClient attacker(port_, kAttacker);
  attacker.Login();
  std::string flood;
  for (std::int32_t unknown = 1000; unknown < 6000; ++unknown) {
    flood += SetSwitchFrame(unknown, false);
  }
  attacker.Send(flood);
  attacker.Snapshot();  // every request before it has been handled
  ASSERT_TRUE(server_->WaitForLine(CommittedLine(5999, false)));

  // An unknown id set DIVERGING is active until it is set STRAIGHT again.
  attacker.SetSwitch(70, true);
  ASSERT_TRUE(server_->WaitForLine(CommittedLine(70, true)));
  attacker.SetSwitch(-1, true);
  EXPECT_TRUE(server_->WaitForLine(AlreadyActiveLine(70)));
  attacker.SetSwitch(70, false);
  ASSERT_TRUE(server_->WaitForLine(CommittedLine(70, false)));
  attacker.SetSwitch(-1, true);
  EXPECT_TRUE(server_->WaitForLine(CheckPassedLine(-1)));
  ExpectAWellBehavedClientIsServed();
}

// A flood of lines that each log an error: the first LOG_BURST of each
// second are written, the rest only counted, and nothing goes missing
// unaccounted. Another session's lines are not held back.
TEST_F(DefenceTest, AFloodOfBadRequestsYieldsABoundedLogAndItsCount) {
  constexpr std::uint64_t kBurst = 20;
  StartServer({{"LOG_BURST", std::to_string(kBurst)},
               {"REQUEST_RATE", "100000"},
               {"REQUEST_BURST", "100000"}});
  TestClient attacker(port_, kAttacker);
  const std::string id = attacker.Login();
  constexpr int kLines = 3000;
  std::string flood;
  for (int i = 0; i < kLines; ++i) flood += "{\"Type\":3}\n";
  const auto start = Clock::now();  // no line of the flood is logged before this
  attacker.Send(flood);
  attacker.Snapshot();

  const std::string source = "session " + id;
  const auto deadline = Clock::now() + kPatience;
  std::uint64_t written = 0;
  while (Clock::now() < deadline) {
    const std::vector<std::string> lines = server_->Lines();
    written =
        static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), kNoSwitchRequestLine));
    if (written + SuppressedFrom(source) == kLines) break;
    std::this_thread::sleep_for(50ms);
  }
  const auto end = Clock::now();  // every line of the flood was logged or counted by then
  EXPECT_EQ(written + SuppressedFrom(source), static_cast<std::uint64_t>(kLines));
  EXPECT_GT(written, 0u);
  // Each of the source's one-second windows lets kBurst lines through; they
  // start at least a second apart, and the one open when the flood began may
  // have started up to a second before it. So however slowly the server
  // worked through the flood, at most this many were written.
  const auto windows = static_cast<std::uint64_t>((end - start) / 1s) + 2;
  EXPECT_LE(written, kBurst * windows) << "over " << windows << " windows";

  TestClient client(port_);
  const std::string other = client.Login();
  EXPECT_TRUE(server_->WaitForLine(SessionStartedLine(other)));
  EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
}

TEST_F(DefenceTest, ASwitchRequestPastThePendingLimitIsDenied) {
  StartServer({{"MAX_PENDING_CHANGES", "3"}, {"SWITCH_DELAY", "60000"}});
  TestClient attacker(port_, kAttacker);
  attacker.Login();
  for (std::int32_t id : {1, 2, 3, 4}) attacker.SetSwitch(id, false);
  EXPECT_TRUE(server_->WaitForLine(TooManyPendingChangesLine(3)));
  EXPECT_EQ(server_->LinesStartingWith(kReceivedRequest).size(), 3u);
  ExpectAWellBehavedClientIsServed();
}

// The loop reads a client's lines no faster than its rate: all are answered,
// in order, none dropped, and the last no sooner than the rate allows.
TEST_F(DefenceTest, RequestsPastTheRateWaitTheirTurn) {
  StartServer({{"REQUEST_RATE", "50"}, {"REQUEST_BURST", "10"}});
  TestClient client(port_, kAttacker);
  client.Login();
  constexpr int kRequests = 60;
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += "{\"Type\":4}\n";
  const auto start = Clock::now();
  client.Send(burst);
  int answered = 0;
  while (answered < kRequests) {
    std::optional<Packet> packet = client.ReadPacket(kPatience);
    if (!packet) break;
    if (packet->Type == PacketType::StateUpdate) ++answered;
  }
  EXPECT_EQ(answered, kRequests);
  // 50 beyond the burst at 50 a second: about a second at the least.
  EXPECT_GE(Clock::now() - start, 900ms);
  ExpectAWellBehavedClientIsServed();
}

// Standard output that nobody reads: the pipe fills, then the log's queue,
// and the lines past it are dropped and counted, while every client is
// served as before. Once the output moves again, one line says how many went.
TEST_F(DefenceTest, AStalledLogHoldsUpNobodyAndSaysWhatItDropped) {
  StartServer({{"LOG_QUEUE_LINES", "100"},
               {"LOG_BURST", "1000000"},
               {"REQUEST_RATE", "100000"},
               {"REQUEST_BURST", "100000"}});
  TestClient session(port_);
  session.Login();
  server_->HoldOutput(true);

  TestClient attacker(port_, kAttacker);
  attacker.Login();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "{\"Type\":3}\n";  // an ERROR line each
  attacker.Send(flood);
  EXPECT_EQ(attacker.Snapshot().Trains.size(), 2u);
  EXPECT_EQ(session.Snapshot().Trains.size(), 2u);
  ExpectAWellBehavedClientIsServed();

  server_->HoldOutput(false);
  const std::optional<std::string> report = server_->WaitForLineStartingWith(kDroppedLines);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->ends_with(kDroppedEnd)) << *report;
}

// A logged-in client that asks for snapshots and reads none: once a frame
// has waited WRITE_TIMEOUT to go out, its connection ends like any other
// whose write failed.
TEST_F(DefenceTest, AClientThatStopsReadingIsCutAfterTheWriteTimeout) {
  StartServer({{"WRITE_TIMEOUT", "1"},
               {"SEND_BUFFER_BYTES", "4096"},
               {"REQUEST_RATE", "100000"},
               {"REQUEST_BURST", "100000"}});
  TestClient attacker(port_, kAttacker);
  const std::string id = attacker.Login();
  std::string requests;
  for (int i = 0; i < 20000; ++i) requests += "{\"Type\":4}\n";
  try {
    attacker.Send(requests);
  } catch (const std::runtime_error&) {
    // the server may already have cut the connection
  }
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
  ExpectAWellBehavedClientIsServed();
}

}  // namespace
}  // namespace keldane::testing
