#include "session/session_ticker.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <string>

#include "net/connection.h"
#include "session/broadcasts.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_map.h"
#include "support/socket_pair.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using Clock = TickSchedule::Clock;

struct DelayCase {
  std::int32_t tick_rate;
  std::int64_t milliseconds;
};

class TickDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(TickDelayTest, DividesASecondByTheRate) {
  EXPECT_EQ(TickDelay(GetParam().tick_rate).count(), GetParam().milliseconds);
}

// Fractions are dropped, so 1000 / 3 gives 333 and a rate above 1000 gives 0.
INSTANTIATE_TEST_SUITE_P(Rates, TickDelayTest,
                         ::testing::Values(DelayCase{20, 50}, DelayCase{3, 333}, DelayCase{1, 1000},
                                           DelayCase{1000, 1}, DelayCase{2000, 0},
                                           // Below 1: the default rate of 20.
                                           DelayCase{0, 50}, DelayCase{-1, 50},
                                           DelayCase{-1000, 50}, DelayCase{INT32_MIN, 50}));

// Train A's distance after one tick of a new world, and after two.
constexpr double kAfterOneTick = 217.43951023931953;

// A session's tick loop in a schedule whose clock the test moves, at the
// default 20 ticks a second. The clock starts on a slot boundary, and a
// session's last activity is set on it, so that no idle check depends on how
// much real time the test takes.
class TickLoopTest : public ::testing::Test {
 protected:
  TickLoopTest() { session_->Touch(start_); }

  double TrainADistance(const SimulationContext& session) const {
    return session.Physics->State.Trains[0].Position.Distance;
  }
  double TrainADistance() const { return TrainADistance(*session_); }

  std::shared_ptr<SessionTicker> Start(std::shared_ptr<SimulationContext> session,
                                       const std::string& id = "session-1",
                                       const SettingsSource& settings = kProcessEnvironment) {
    auto ticker =
        std::make_shared<SessionTicker>(LogSource::Session(id), std::move(session), settings);
    schedule_.Add(ticker, now_);
    return ticker;
  }
  // A ticker of session_ that reads its settings from settings_.
  std::shared_ptr<SessionTicker> StartWithOwnSettings() {
    return Start(session_, "session-1", settings_);
  }
  std::shared_ptr<SessionTicker> Start() { return Start(session_); }
  void RunAt(std::chrono::milliseconds time) {
    now_ = start_ + time;
    schedule_.RunDue(now_);
  }

  ScopedEnv idle_{"INACTIVE_TIMEOUT", std::nullopt};
  ScopedEnv rate_{"TICK_RATE", std::nullopt};
  testing::SettingsMap settings_;
  asio::io_context io_;
  std::shared_ptr<SimulationContext> session_ =
      std::make_shared<SimulationContext>(io_.get_executor());
  TickSchedule schedule_;
  // Rounded up to a whole millisecond, so it never lies before the clock reading. It must be
  // declared ahead of now_, which copies it.
  const Clock::time_point start_{std::chrono::ceil<std::chrono::milliseconds>(Clock::now())};
  Clock::time_point now_ = start_;
};

TEST_F(TickLoopTest, FirstTickComesAtOnceAndStopEndsTheWait) {
  std::shared_ptr<SessionTicker> ticker = Start();
  EXPECT_EQ(TrainADistance(), kAfterOneTick);
  ticker->Stop();
  RunAt(1000ms);
  EXPECT_EQ(TrainADistance(), kAfterOneTick);
  // Stop alone leaves the ticker in the schedule's hands; by the end of the next due pass it has
  // been dropped without ticking.
  EXPECT_EQ(schedule_.Size(), 0u);
}

TEST_F(TickLoopTest, TicksAfterTheDelayAndMakesNothingUp) {
  Start();
  const double one = TrainADistance();
  // The delay is 1000 / 20 = 50 ms, so 49 is just short of the second tick and 50 just reaches it.
  RunAt(49ms);
  EXPECT_EQ(TrainADistance(), one);
  RunAt(50ms);
  const double two = TrainADistance();
  EXPECT_GT(two, one);
  RunAt(500ms);  // late: one tick, not nine
  // 450 ms have passed since the last tick, nine delays' worth. The distance must still grow by a
  // single step, two - one.
  EXPECT_EQ(TrainADistance() - two, two - one);
}

TEST_F(TickLoopTest, IdleSessionIsClosedBeforeAnyTick) {
  ScopedEnv idle("INACTIVE_TIMEOUT", "0");
  testing::LogCapture log;
  auto [server, client] = testing::ConnectedPair(io_);
  auto connection = MakeTcpConnection(std::move(server));
  session_->Clients.push_back(connection);
  session_->LastActivity = ActivityClockTicks(now_ - 1s);
  const double start = TrainADistance();

  Start();
  EXPECT_EQ(schedule_.Size(), 0u);
  EXPECT_FALSE(connection->IsLive());
  EXPECT_EQ(TrainADistance(), start);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "[INFO] [Session] session-1 timed out due to inactivity. Closing "
                             "connection."});
}

// What the schedule does when a pass throws: the session is closed as on
// the idle time-out, after one ERROR line that names it, and never ticks
// again.
TEST_F(TickLoopTest, AFailedPassClosesTheSessionWithAnErrorLine) {
  auto [server, client] = testing::ConnectedPair(io_);
  auto connection = MakeTcpConnection(std::move(server));
  session_->Clients.push_back(connection);
  std::shared_ptr<SessionTicker> ticker = Start();
  const double ticked = TrainADistance();

  testing::LogCapture log;
  ticker->Failed("boom");
  EXPECT_FALSE(connection->IsLive());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "[ERROR] [Session] session-1 tick failed: boom. Closing connection."});
  RunAt(1000ms);
  EXPECT_EQ(TrainADistance(), ticked);
  EXPECT_EQ(schedule_.Size(), 0u);
}

// Puts train B right behind A on A's circle, so the first tick crashes them.
void ArrangeACrash(SimulationContext& session) {
  // A reference, so the edits below move the train in the world. Copying A's position puts B on
  // the same circle, and taking off 10 sets it a little way back.
  TrainState& b = session.Physics->State.Trains[1];
  b.Position = session.Physics->State.Trains[0].Position;
  b.Position.Distance -= 10.0;
}

// What `client` has been sent so far.
std::string ReceivedBy(asio::ip::tcp::socket& client) {
  client.non_blocking(true);
  std::string received(4096, '\0');
  asio::error_code ec;
  received.resize(client.read_some(asio::buffer(received), ec));
  return received;
}

TEST_F(TickLoopTest, SendsTheFlagOnceAfterTheFirstCrash) {
  ScopedEnv flag("FLAG", "f");
  auto [server, client] = testing::ConnectedPair(io_);
  session_->Clients.push_back(MakeTcpConnection(std::move(server)));
  ArrangeACrash(*session_);

  Start();
  for (int tick = 0; tick < 5; ++tick) {
    RunAt(std::chrono::milliseconds(50 * tick));
    io_.poll();
  }

  EXPECT_TRUE(session_->Physics->State.IsCrash);
  EXPECT_TRUE(session_->Physics->FlagSent);
  EXPECT_EQ(ReceivedBy(client), EncodeFrame(BuildFlagPacket()));
}

// --- A session's settings, given to its tick loop in place of the environment ---

// TICK_RATE is read when the loop is made: a later change does not move it.
TEST_F(TickLoopTest, TicksAtTheRateItsSettingsHeldWhenItWasMade) {
  settings_.Set("TICK_RATE", "10");
  StartWithOwnSettings();
  settings_.Set("TICK_RATE", "1");
  const double one = TrainADistance();
  RunAt(99ms);
  EXPECT_EQ(TrainADistance(), one);
  RunAt(100ms);
  EXPECT_GT(TrainADistance(), one);
}

TEST_F(TickLoopTest, ClosesAnIdleSessionAfterTheTimeOutOfItsSettings) {
  settings_.Set("INACTIVE_TIMEOUT", "2");
  auto [server, client] = testing::ConnectedPair(io_);
  auto connection = MakeTcpConnection(std::move(server));
  session_->Clients.push_back(connection);
  session_->Touch(start_);
  testing::LogCapture log;

  StartWithOwnSettings();
  RunAt(2000ms);
  EXPECT_TRUE(connection->IsLive());
  RunAt(2050ms);
  EXPECT_FALSE(connection->IsLive());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "[INFO] [Session] session-1 timed out due to inactivity. Closing "
                             "connection."});
}

// FLAG is read when the flag packet is built, not when the loop is made.
TEST_F(TickLoopTest, SendsTheFlagItsSettingsHoldAtTheCrash) {
  ScopedEnv flag("FLAG", "from the environment");
  auto [server, client] = testing::ConnectedPair(io_);
  session_->Clients.push_back(MakeTcpConnection(std::move(server)));
  settings_.Set("FLAG", "when made");
  auto ticker =
      std::make_shared<SessionTicker>(LogSource::Session("session-1"), session_, settings_);
  settings_.Set("FLAG", "at the crash");
  ArrangeACrash(*session_);
  schedule_.Add(ticker, now_);
  io_.poll();

  EXPECT_TRUE(session_->Physics->FlagSent);
  EXPECT_EQ(ReceivedBy(client), EncodeFrame(BuildFlagPacket(settings_)));
  EXPECT_EQ(BuildFlagPacket(settings_).Payload,
            std::optional<std::string>(
                R"j({"Message":"Critical failure (core dumped)","Flag":"at the crash"})j"));
}

// Sessions that share a worker share its schedule and nothing else.
TEST_F(TickLoopTest, TwoSessionsOnOneWorkerNeverObserveEachOther) {
  auto other = std::make_shared<SimulationContext>(io_.get_executor());
  other->Touch(now_);
  ArrangeACrash(*session_);
  Start(session_, "crashing");
  std::shared_ptr<SessionTicker> stopped = Start(other, "other");

  EXPECT_TRUE(session_->Physics->State.IsCrash);
  EXPECT_FALSE(other->Physics->State.IsCrash);
  EXPECT_EQ(TrainADistance(*other), kAfterOneTick);

  stopped->Stop();
  RunAt(50ms);
  EXPECT_EQ(TrainADistance(*other), kAfterOneTick);
  EXPECT_EQ(schedule_.Size(), 1u);
}

}  // namespace
}  // namespace keldane
