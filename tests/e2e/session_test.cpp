// A logged-in session over TCP: snapshots, switch requests, the request
// loop's endings, the idle time-out and separate worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// Starts a server with fast ticks and a short switch delay, so tests that
// wait on a commit or a tick do not wait long.
class SessionTest : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra = {}) {
    Environment environment =
        TestEnvironment(port_, {{"TICK_RATE", "100"}, {"SWITCH_DELAY", "20"}});
    // Overrides the fast defaults, as the test with a SWITCH_DELAY of 2000 does. Every test calls
    // this first, because server_ is empty until then.
    for (const auto& [name, value] : extra) environment[name] = value;
    server_.emplace(environment, port_);
  }

  // Asks for snapshots until switch `id` shows `position`, within the patience.
  bool WaitForSwitch(TestClient& client, std::int32_t id, bool position) {
    // A change is committed some time after its request, so one snapshot may still show the old
    // position. An id that is not in the list counts as not there yet.
    return client.PollSnapshots([&](const ClientGameStateUpdate& snapshot) {
      for (const ClientSwitchState& item : snapshot.Switches) {
        if (item.Id == id && item.IsSwitched == position) return true;
      }
      return false;
    });
  }

  // The index of `line` in the log, or -1.
  int IndexOf(const std::string& line) {
    // One copy is searched, so both iterators belong to the same vector. The log only grows, so
    // indexes from separate calls can be compared; a repeated line gives its first place.
    std::vector<std::string> lines = server_->Lines();
    auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
  }

  std::uint16_t port_ = FreeLoopbackPort();
  // Optional so that each test can choose its settings before the server starts.
  std::optional<TestServer> server_;
};

TEST_F(SessionTest, SnapshotOfANewSessionListsTheLevel) {
  StartServer();
  TestClient client(port_);
  client.Login();
  client.RequestUpdate();
  // Read as a raw line and not as a packet, because the exact bytes are checked as well as their
  // meaning.
  std::optional<std::string> line = client.ReadLine(kPatience);
  ASSERT_TRUE(line.has_value());
  // With a signed char, bytes from 0x80 up would be negative and pass the comparison; unsigned
  // char prevents that.
  for (unsigned char byte : *line) EXPECT_LT(byte, 0x80);

  std::optional<Packet> packet = DecodePacket(*line);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->Type, PacketType::StateUpdate);
  ClientGameStateUpdate snapshot = packet->GetData<ClientGameStateUpdate>().value();
  // The bytes are exactly what the writer makes of the decoded snapshot.
  EXPECT_EQ(*line + "\n", EncodeFrame(Packet::Create(PacketType::StateUpdate, snapshot)));

  EXPECT_FALSE(snapshot.IsCriticalFailure);
  ASSERT_EQ(snapshot.Trains.size(), 2u);
  EXPECT_EQ(snapshot.Trains[0].Id, 1);
  EXPECT_EQ(snapshot.Trains[1].Id, 2);
  // Only the distance from the centre (400, 300) is checked, 200 for the first train and 300 for
  // the second, so it does not matter how far along its circle a train is.
  EXPECT_NEAR(std::hypot(snapshot.Trains[0].X - 400.0, snapshot.Trains[0].Y - 300.0), 200.0, 1e-9);
  EXPECT_NEAR(std::hypot(snapshot.Trains[1].X - 400.0, snapshot.Trains[1].Y - 300.0), 300.0, 1e-9);

  // The level's switches in the order it builds them, with their plane
  // points to four decimals.
  struct Switch {
    std::int32_t id;
    double x;
    double y;
  };
  // The two ends of a switch lie on one ray from (400, 300). Switch 3 is at offset (50, 86.6025),
  // distance 100, and -3 at (150, 259.8076), distance 300, both at 60 degrees. Pairs 1 and 2 join
  // the distances 100 and 200, 3 and 4 join 100 and 300, 5 and 6 join 200 and 300.
  constexpr Switch kSwitches[] = {
      {1, 500.0, 300.0},    {-1, 600.0, 300.0},    {2, 300.0, 300.0},    {-2, 200.0, 300.0},
      {3, 450.0, 386.6025}, {-3, 550.0, 559.8076}, {4, 350.0, 213.3975}, {-4, 250.0, 40.1924},
      {5, 500.0, 126.7949}, {-5, 550.0, 40.1924},  {6, 300.0, 473.2051}, {-6, 250.0, 559.8076},
  };
  // An assertion that stops the test, since the loop below uses the snapshot's size to index
  // kSwitches.
  ASSERT_EQ(snapshot.Switches.size(), std::size(kSwitches));
  for (std::size_t i = 0; i < snapshot.Switches.size(); ++i) {
    SCOPED_TRACE(kSwitches[i].id);
    EXPECT_EQ(snapshot.Switches[i].Id, kSwitches[i].id);
    EXPECT_FALSE(snapshot.Switches[i].IsSwitched);
    // Half a unit of the fourth decimal, the most that rounding the table's values can have moved
    // them.
    EXPECT_NEAR(snapshot.Switches[i].X, kSwitches[i].x, 5e-5);
    EXPECT_NEAR(snapshot.Switches[i].Y, kSwitches[i].y, 5e-5);
  }
}

TEST_F(SessionTest, ImmediateCheckPathLogsCheckThenCommitAfterDelay) {
  StartServer();
  TestClient client(port_);
  client.Login();
  client.SetSwitch(-1, true);
  const std::string committed = CommittedLine(-1, true, /*after_delay=*/true);
  // The commit is the last of the three lines, so once it is in, the earlier ones can be looked up
  // without waiting.
  ASSERT_TRUE(server_->WaitForLine(committed));
  int received = IndexOf(ReceivedRequestLine(-1, true));
  int passed = IndexOf(CheckPassedLine(-1));
  // Without this, a missing request line (-1) and a check line at index 0 would satisfy the next
  // comparison.
  ASSERT_GE(received, 0);
  EXPECT_EQ(passed, received + 1);
  EXPECT_GT(IndexOf(committed), passed);
  EXPECT_TRUE(WaitForSwitch(client, -1, true));
}

// Unlike -1 in the test above, switch -3 logs a scheduling line right after the request, in place
// of a passed check. The steps build on each other: each request waits for the log line of the one
// before.
TEST_F(SessionTest, DeferredCheckPathJudgesWhenDue) {
  StartServer();
  TestClient client(port_);
  client.Login();

  client.SetSwitch(-3, true);
  const std::string committed = CommittedLine(-3, true);
  ASSERT_TRUE(server_->WaitForLine(committed));
  int received = IndexOf(ReceivedRequestLine(-3, true));
  int scheduled = IndexOf(SchedulingLine(-3));
  ASSERT_GE(received, 0);
  EXPECT_EQ(scheduled, received + 1);
  EXPECT_GT(IndexOf(committed), scheduled);

  // Another switch cannot go DIVERGING while -3 is.
  client.SetSwitch(2, true);
  // The refusal names -3, the switch that is in the way, and not 2, the one asked for.
  EXPECT_TRUE(server_->WaitForLine(AlreadyActiveLine(-3)));

  // Back to STRAIGHT; then a DIVERGING onto a track that holds a train fails:
  // onto train A's track, as train B may have left track 3 while -3 was
  // DIVERGING.
  client.SetSwitch(-3, false);
  // Has to be waited for: while -3 is still DIVERGING, the request for switch 1 would be refused
  // for that reason and never get as far as the occupied track.
  ASSERT_TRUE(server_->WaitForLine(CommittedLine(-3, false)));
  client.SetSwitch(1, true);
  EXPECT_TRUE(server_->WaitForLine(TrackOccupiedLine(2)));
}

struct NoRequestCase {
  const char* name;
  std::string line;
};

class SetSwitchWithoutRequestTest : public SessionTest,
                                    public ::testing::WithParamInterface<NoRequestCase> {};

TEST_P(SetSwitchWithoutRequestTest, IsDeniedAndTheSessionGoesOn) {
  StartServer();
  TestClient client(port_);
  client.Login();
  client.Send(GetParam().line);
  EXPECT_TRUE(server_->WaitForLine(kNoSwitchRequestLine));
  // The answer shows that the server has moved past the bad line, so the check for absent PLC
  // lines below does not run too early.
  EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
  EXPECT_TRUE(server_->LinesStartingWith(kPlcLines).empty());
}

// The second payload is a string whose text is the JSON value null, so it is present and decodes,
// yet holds no request.
INSTANTIATE_TEST_SUITE_P(Lines, SetSwitchWithoutRequestTest,
                         ::testing::Values(NoRequestCase{"NoPayload", "{\"Type\":3}\n"},
                                           NoRequestCase{"NullPayload",
                                                         "{\"Type\":3,\"Payload\":\"null\"}\n"}),
                         [](const auto& info) { return info.param.name; });

struct EndingLineCase {
  const char* name;
  std::string line;
};

class EndingLineTest : public SessionTest, public ::testing::WithParamInterface<EndingLineCase> {};

TEST_P(EndingLineTest, EndsTheSessionQuietly) {
  StartServer();
  TestClient client(port_);
  std::string id = client.Login();
  client.Send(GetParam().line);
  EXPECT_TRUE(client.WaitForClose(kPatience));
  // Waiting for the removal first means that a warning or error logged on the way to it would
  // already be in the lines checked next.
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
  EXPECT_TRUE(server_->LinesStartingWith(kWarnLines).empty());
  EXPECT_TRUE(server_->LinesStartingWith(kErrorLines).empty());
}

// The explicit length of 16 carries the NUL into the string: 10 bytes of object, the NUL, "junk"
// and the line feed. Without it the literal would end at the object. Payloads are JSON text inside
// a JSON string, hence the double escaping; in PayloadNotJson the outer object is valid and only
// the inner text is broken.
INSTANTIATE_TEST_SUITE_P(
    Lines, EndingLineTest,
    ::testing::Values(EndingLineCase{"PlainText", "switch 3 please\n"},
                      EndingLineCase{"NulAfterObject", std::string("{\"Type\":4}\0junk\n", 16)},
                      EndingLineCase{"EmptyLine", "\n"},
                      EndingLineCase{"TypeAsText", "{\"Type\":\"4\"}\n"},
                      EndingLineCase{"PayloadNotJson", "{\"Type\":3,\"Payload\":\"{oops\"}\n"},
                      EndingLineCase{"SwitchIdAsText",
                                     "{\"Type\":3,\"Payload\":\"{\\\"SwitchId\\\":\\\"5\\\"}\"}\n"},
                      EndingLineCase{"TargetAsNumber",
                                     "{\"Type\":3,\"Payload\":\"{\\\"TargetSwitched\\\":1}\"}\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, UnreadableValuesInSkippedPropertiesAreSkipped) {
  StartServer();
  TestClient client(port_);
  client.Login();
  client.Send("{\"Type\":4,\"Big\":1e400,\"Odd\":\"\\ud800\"}\n");
  std::optional<Packet> packet = client.ReadPacket(kPatience);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->Type, PacketType::StateUpdate);
}

TEST_F(SessionTest, ClosingTheClientTearsTheSessionDown) {
  StartServer();
  std::string id;
  {
    TestClient client(port_);
    id = client.Login();
  }
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
}

// The client closes right after its request, so the server reads the
// request and the end of the connection together: the session is gone long
// before the change's delay ends, however slow this thread is.
TEST_F(SessionTest, PendingCommitOutlivesItsSession) {
  // Replaces the fixture's 20, which could let the commit come before the session is gone.
  StartServer({{"SWITCH_DELAY", "2000"}});
  std::string id;
  {
    TestClient client(port_);
    id = client.Login();
    client.SetSwitch(-3, true);
  }
  const std::string committed = CommittedLine(-3, true);
  ASSERT_TRUE(server_->WaitForLine(committed));
  // Rules out -1 for the scheduling line. A missing removal line would then fail the next
  // comparison, as its -1 is not above an index of 0 or more.
  EXPECT_GE(IndexOf(SchedulingLine(-3)), 0);
  EXPECT_LT(IndexOf(SchedulingLine(-3)), IndexOf(SessionRemovedLine(id)));
  EXPECT_LT(IndexOf(SessionRemovedLine(id)), IndexOf(committed));
}

TEST_F(SessionTest, LastLineWithoutTerminatorIsServedBeforeTheEnd) {
  StartServer();
  TestClient client(port_);
  std::string id = client.Login();
  client.Send("{\"Type\":4}");
  // Ends only the sending direction: the server sees the end of input after a line without a line
  // feed, and the client can still read the reply.
  client.ShutdownSend();
  std::optional<Packet> packet = client.ReadPacket(kPatience);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->Type, PacketType::StateUpdate);
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
}

TEST_F(SessionTest, IdleSessionTimesOutThenTearsDown) {
  StartServer({{"INACTIVE_TIMEOUT", "1"}});
  TestClient client(port_);
  std::string id = client.Login();
  const std::string timed_out = TimedOutLine(id);
  // Waits for the later of the two lines; the time-out must then stand directly before it, with
  // nothing logged in between.
  ASSERT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
  int timeout_index = IndexOf(timed_out);
  ASSERT_GE(timeout_index, 0);
  EXPECT_EQ(IndexOf(SessionRemovedLine(id)), timeout_index + 1);
  EXPECT_TRUE(client.WaitForClose(kPatience));
}

TEST_F(SessionTest, ZeroTimeoutClosesAtTheFirstTick) {
  // Zero is a limit that has run out at once, not a way to switch the time-out off.
  StartServer({{"INACTIVE_TIMEOUT", "0"}});
  TestClient client(port_);
  std::string id = client.Login();
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(SessionRemovedLine(id)));
}

TEST_F(SessionTest, AnyDecodableLineKeepsTheSessionAlive) {
  StartServer({{"INACTIVE_TIMEOUT", "2"}});
  TestClient client(port_);
  std::string id = client.Login();
  const std::string lines[] = {"{\"Type\":2}\n", "{\"Type\":5,\"Payload\":\"x\"}\n",
                               "{\"Type\":99}\n", "null\n", "{\"Type\":1}\n"};
  // A line every eighth of the idle limit, for as long as the server's own
  // clock takes to time out two witnesses in turn: sessions that send
  // nothing after their login, the second opened when the first is gone. By
  // then the client has lived twice the limit.
  std::size_t sent = 0;
  for (int witness = 0; witness < 2; ++witness) {
    TestClient idle(port_);
    const std::string timed_out = TimedOutLine(idle.Login());
    const Clock::time_point deadline = Clock::now() + kPatience;
    do {
      client.Send(lines[sent++ % std::size(lines)]);
    } while (!server_->WaitForLine(timed_out, 250ms) && Clock::now() < deadline);
    ASSERT_TRUE(server_->WaitForLine(timed_out, 0ms)) << "witness " << witness;
  }
  EXPECT_EQ(client.Snapshot().Trains.size(), 2u);
  EXPECT_TRUE(server_->LinesStartingWith(TimedOutLine(id)).empty());
}

TEST_F(SessionTest, TwoClientsHaveSeparateWorlds) {
  StartServer();
  TestClient first(port_);
  TestClient second(port_);
  // Both sessions exist before the switch is set, so a shared world would show the change in the
  // second one too.
  EXPECT_NE(first.Login(), second.Login());

  first.SetSwitch(-1, true);
  ASSERT_TRUE(WaitForSwitch(first, -1, true));
  for (const ClientSwitchState& item : second.Snapshot().Switches) {
    EXPECT_FALSE(item.IsSwitched) << item.Id;
  }
  // The first client's snapshot request went to the first client only.
  first.RequestUpdate();
  // Reading the first client's reply before listening on the second shows that the request has
  // been served. The 200 ms below are spent in full when the test passes, so they are kept short.
  ASSERT_TRUE(first.ReadPacket(kPatience).has_value());
  EXPECT_FALSE(second.ReadLine(200ms).has_value());
}

}  // namespace
}  // namespace keldane::testing
