// The orderly end on SIGTERM and SIGINT, over TCP: the listener closes at
// once, what is open is served until it leaves or the drain's time is up, the
// rest is closed with its usual lines, no queued log line is lost, and the
// process exits 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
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

constexpr int kSessions = 3;

// How many of the server's lines are exactly `line`.
std::size_t Count(const ServerProcess& server, const std::string& line) {
  const std::vector<std::string> lines = server.Lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// How the sessions open when the drain starts come to an end.
enum class Ending {
  ClientsLeave,  // their clients close them
  TimeOut,       // DRAIN_TIMEOUT passes, and the server closes them
  SecondSignal,  // a second signal, and the server closes them
};

struct DrainCase {
  const char* name;
  Ending ending;
  int drain_timeout;
  // The line that says the server closes the sessions left; empty for none.
  std::string closing_line;
};

TEST(Drain, ServesTheOpenSessionsThenClosesWhatIsLeftAndExitsZero) {
  const std::string three_left = std::to_string(kSessions) + " sessions left.";
  const DrainCase cases[] = {
      {"the clients leave", Ending::ClientsLeave, 600, ""},
      {"the time-out passes", Ending::TimeOut, 0, kDrainTimeOut + three_left},
      {"a second signal comes", Ending::SecondSignal, 600,
       DrainInterruptedStart("SIGINT") + three_left},
  };
  for (const DrainCase& drain : cases) {
    SCOPED_TRACE(drain.name);
    const std::uint16_t port = FreeLoopbackPort();
    TestServer server(
        TestEnvironment(port, {{"DRAIN_TIMEOUT", std::to_string(drain.drain_timeout)}}), port);
    std::vector<TestClient> clients;
    std::vector<std::string> ids;
    for (int i = 0; i < kSessions; ++i) {
      clients.emplace_back(port);
      ids.push_back(clients.back().Login());
    }

    kill(server.Pid(), SIGTERM);
    ASSERT_TRUE(server.WaitForLine(DrainStartLine("SIGTERM", kSessions, drain.drain_timeout)));
    EXPECT_FALSE(CanConnect(port)) << "the listener is closed when the drain starts";
    switch (drain.ending) {
      case Ending::ClientsLeave:
        for (TestClient& client : clients) EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
        clients.clear();
        break;
      case Ending::TimeOut:
        break;
      case Ending::SecondSignal:
        for (TestClient& client : clients) EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
        kill(server.Pid(), SIGINT);
        break;
    }
    for (TestClient& client : clients) EXPECT_TRUE(client.WaitForClose(kPatience));

    EXPECT_EQ(server.WaitForExit(), 0);
    for (const std::string& id : ids) EXPECT_EQ(Count(server, SessionRemovedLine(id)), 1u);
    if (drain.closing_line.empty()) {
      EXPECT_TRUE(server.LinesStartingWith(kDrainTimeOut).empty());
    } else {
      EXPECT_EQ(Count(server, drain.closing_line), 1u);
    }
    const std::vector<std::string> lines = server.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(kDrainComplete)) << lines.back();
  }
}

// Connections the kernel had queued on the listener when the signal came
// are accepted and served before the listener closes, not reset with it.
TEST(Drain, ServesTheConnectionsQueuedBeforeTheListenerCloses) {
  constexpr int kQueued = 5;
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port), port);

  // Stopped, the server accepts nothing: the kernel queues the connections
  // and their login lines.
  kill(server.Pid(), SIGSTOP);
  std::vector<TestClient> clients;
  for (int i = 0; i < kQueued; ++i) {
    clients.emplace_back(port, 1, kPatience);
    clients.back().Send(LoginFrame());
  }
  kill(server.Pid(), SIGTERM);
  kill(server.Pid(), SIGCONT);

  const Clock::time_point deadline = Clock::now() + kPatience;
  for (TestClient& client : clients) {
    EXPECT_TRUE(client.WaitFor(PacketType::AuthResponse, deadline).has_value());
  }
  clients.clear();
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(server.LinesStartingWith(kSessionStarted).size(), static_cast<std::size_t>(kQueued));
  EXPECT_EQ(server.LinesStartingWith(std::string(kSessionRemovedStart)).size(),
            static_cast<std::size_t>(kQueued));
}

// The log is written by a thread of its own behind a queue; held up by a
// slow reader, it still has every line queued before the process exits.
TEST(Drain, NoQueuedLogLineIsLost) {
  // Far more than the pipe holds, and less than the log's queue.
  constexpr int kFlood = 20000;
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"DRAIN_TIMEOUT", "0"},
                                           {"LOG_BURST", "1000000"},
                                           {"REQUEST_RATE", "1000000"},
                                           {"REQUEST_BURST", "1000000"}}),
                    port);
  TestClient client(port);
  const std::string id = client.Login();

  server.HoldOutput(true);
  std::string flood;
  for (int i = 0; i < kFlood; ++i)
    flood += R"({"Type":3})"
             "\n";
  client.Send(flood);
  client.Snapshot();  // answered once every line before it has been handled

  kill(server.Pid(), SIGTERM);
  EXPECT_TRUE(client.WaitForClose(kPatience));  // the drain is over
  server.HoldOutput(false);

  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(Count(server, kNoSwitchRequestLine), static_cast<std::size_t>(kFlood));
  EXPECT_TRUE(server.LinesStartingWith(kDroppedLines).empty());
  EXPECT_EQ(Count(server, DrainStartLine("SIGTERM", 1, 0)), 1u);
  EXPECT_EQ(Count(server, SessionRemovedLine(id)), 1u);
  const std::vector<std::string> lines = server.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(kDrainComplete)) << lines.back();
}

}  // namespace
}  // namespace keldane::testing
