/*
 * Runs a session's physics loop as a coroutine on a real io_context, with real timers and loopback
 * sockets. The fixture owns the session and the stop signal; a test prepares them, calls Start,
 * then drives io_ by poll, run or run_for, and nothing in the loop advances in between. Progress
 * is read from train A's distance and from finished_. Together the tests follow a pass through its
 * outcomes: stopped, idle, stalled on a write, or ticking into a crash.
 */
#include "server/tick_loop.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <string>

#include "server/broadcasts.h"
#include "server/connection.h"
#include "socket_pair.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace keldane {
namespace {

using testing::ScopedEnv;

struct DelayCase {
  std::int32_t tick_rate;
  std::int64_t milliseconds;
};

class TickDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(TickDelayTest, DividesASecondByTheRate) {
  EXPECT_EQ(TickDelay(GetParam().tick_rate).count(), GetParam().milliseconds);
}

// The division is whole: 1000 / 3 gives 333, and 1000 / 2000 gives 0, a loop with no delay between
// ticks.
INSTANTIATE_TEST_SUITE_P(Rates, TickDelayTest,
                         ::testing::Values(DelayCase{20, 50}, DelayCase{3, 333}, DelayCase{1, 1000},
                                           DelayCase{1000, 1}, DelayCase{2000, 0},
                                           // Below 1: the default rate of 20.
                                           DelayCase{0, 50}, DelayCase{-1, 50},
                                           DelayCase{-1000, 50}, DelayCase{INT32_MIN, 50}));

// Train A's distance after one tick of a new world.
constexpr double kAfterOneTick = 217.43951023931953;

class TickLoopTest : public ::testing::Test {
 protected:
  double TrainADistance() const { return session_->Physics->State.Trains[0].Position.Distance; }

  // Starts the loop; `finished` turns true when it ends.
  void Start() {
    // The handler ignores the exception it is given, so finished_ tells that the loop ended, not
    // that it ended without an error.
    asio::co_spawn(io_, SessionPhysicsLoop("session-1", session_, stop_),
                   [this](std::exception_ptr) { finished_ = true; });
  }

  // Members are built in this order and destroyed in reverse, so both variables are set before the
  // session exists and restored after it is gone.
  ScopedEnv idle_{"INACTIVE_TIMEOUT", std::nullopt};
  ScopedEnv rate_{"TICK_RATE", "1"};  // a tick a second: tests see single ticks
  asio::io_context io_;
  std::shared_ptr<SimulationContext> session_ =
      std::make_shared<SimulationContext>(io_.get_executor());
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>(io_.get_executor());
  bool finished_ = false;
};

TEST_F(TickLoopTest, StopRaisedBeforeTheFirstPassMeansNoTick) {
  double start = TrainADistance();
  Start();
  // Nothing has run on io_ yet, so the loop finds the signal already raised on its first pass.
  stop_->Raise();
  io_.run();
  EXPECT_TRUE(finished_);
  EXPECT_EQ(TrainADistance(), start);
}

TEST_F(TickLoopTest, FirstTickComesAtOnceAndStopCutsTheWaitShort) {
  Start();
  io_.poll();  // the first pass runs, then the loop waits a second
  // Exact equality works because a new world's first tick gives the same result every time.
  EXPECT_EQ(TrainADistance(), kAfterOneTick);
  EXPECT_FALSE(finished_);
  stop_->Raise();
  // Half the one-second delay: a loop that slept it out would not be finished by now.
  io_.run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(finished_);
  EXPECT_EQ(TrainADistance(), kAfterOneTick);
}

TEST_F(TickLoopTest, IdleSessionIsClosedBeforeAnyTick) {
  // Shadows the fixture's unset value until the test ends. With a limit of 0, the one second of
  // idle time set below is already too much.
  ScopedEnv idle("INACTIVE_TIMEOUT", "0");
  testing::LogCapture log;
  auto [server, client] = testing::ConnectedPair(io_);
  auto connection = std::make_shared<Connection>(std::move(server));
  session_->Clients.push_back(connection);
  session_->LastActivity = ActivityClockTicks() - 10'000'000;  // a second ago
  double start = TrainADistance();

  Start();
  // Returns only when no work is left, so a loop that kept ticking would hang here rather than
  // fail an expectation.
  io_.run();
  EXPECT_TRUE(finished_);
  EXPECT_FALSE(connection->IsLive());
  EXPECT_EQ(TrainADistance(), start);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "[INFO] [Session] session-1 timed out due to inactivity. Closing "
                             "connection."});
}

// A peer that takes nothing: a frame far larger than the socket buffers
// never finishes, and after WRITE_TIMEOUT the loop closes the connection.
TEST_F(TickLoopTest, ClosesAConnectionWhoseFrameDoesNotGoOutInTime) {
  // At 20 ticks a second the loop comes round every 50 ms, often enough to notice the one-second
  // write limit soon after it passes.
  ScopedEnv rate("TICK_RATE", "20");
  ScopedEnv timeout("WRITE_TIMEOUT", "1");
  auto [server, client] = testing::ConnectedPair(io_);
  auto stalled = std::make_shared<Connection>(std::move(server));
  session_->Clients.push_back(stalled);
  // 64 << 20 is 67,108,864 bytes. The client never reads, so the write stays pending once the
  // buffers are full.
  auto frame = std::make_shared<const std::string>(std::string(64 << 20, 'x'));
  bool write_failed = false;
  asio::co_spawn(io_, stalled->WriteFrame(frame),
                 [&](std::exception_ptr failure) { write_failed = failure != nullptr; });

  const auto start = std::chrono::steady_clock::now();
  Start();
  // Leaves as soon as the connection is closed; 100 steps of 50 ms cap the wait at about five
  // seconds if it never is.
  for (int step = 0; step < 100 && stalled->IsLive(); ++step) {
    io_.run_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(stalled->IsLive());
  // The lower bound rules out a connection dropped before its write had the full second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  stop_->Raise();
  // Closing only cancels the write. Its completion handler, like the end of the loop, still needs
  // io_ to run.
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(write_failed);
  EXPECT_TRUE(finished_);
}

TEST_F(TickLoopTest, SendsTheFlagOnceAfterTheFirstCrash) {
  // One tick per millisecond, so the 50 ms below leave room for many ticks after the crash in
  // which a second flag could go out.
  ScopedEnv rate("TICK_RATE", "1000");
  ScopedEnv flag("FLAG", "f");
  auto [server, client] = testing::ConnectedPair(io_);
  session_->Clients.push_back(std::make_shared<Connection>(std::move(server)));
  // Put B right behind A on A's circle, so the first tick crashes them.
  TrainState& b = session_->Physics->State.Trains[1];
  b.Position = session_->Physics->State.Trains[0].Position;
  b.Position.Distance -= 10.0;

  Start();
  // Let the loop tick a while after the crash, then stop it.
  asio::steady_timer later(io_, std::chrono::milliseconds(50));
  later.async_wait([this](const asio::error_code&) { stop_->Raise(); });
  io_.run();

  EXPECT_TRUE(session_->Physics->State.IsCrash);
  EXPECT_TRUE(session_->Physics->FlagSent);
  // With nothing to read, read_some then returns an error and 0 bytes, and the comparison fails
  // instead of the test blocking.
  client.non_blocking(true);
  std::string received(4096, '\0');
  asio::error_code ec;
  received.resize(client.read_some(asio::buffer(received), ec));
  // Equality of the whole stream checks "once": a second flag or any other frame before or after
  // it would make the text longer. FLAG is still "f" here, so the expected packet matches.
  EXPECT_EQ(received, EncodeFrame(BuildFlagPacket()));
}

}  // namespace
}  // namespace keldane
