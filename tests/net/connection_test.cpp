#include "net/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "metrics/counters.h"
#include "net/listener.h"
#include "support/manual_clock.h"
#include "support/peer_receipt.h"
#include "support/socket_pair.h"

namespace keldane {
namespace {

using testing::ConnectedPair;
using testing::RunCoroutine;
using testing::SocketPair;
using namespace std::chrono_literals;

// Far more than the socket buffers hold: a peer that takes nothing never
// lets it finish.
const std::string& HugeFrame() {
  static const std::string frame(64 << 20, 'x');
  return frame;
}

// A connection whose peer reads nothing unless the test reads for it, with
// its write time-out on a clock the test moves.
class WriteLimitTest : public ::testing::Test {
 protected:
  using Limited = Connection<TcpTransport, LineFraming, testing::ManualClock>;

  // Runs the io_context for 20 ms of real time, a millisecond at a time, or
  // until `done` holds (10 s at most): a check that something happens waits
  // for it, one that nothing does gives it the 20 ms. The manual clock moves
  // only when the test says.
  void Run(const std::function<bool()>& done = nullptr) {
    if (!done) {
      io_.restart();
      io_.run_for(20ms);
      return;
    }
    for (int slice = 0; slice < 10'000 && !done(); ++slice) {
      io_.restart();
      io_.run_for(1ms);
    }
  }
  // Moves the manual clock by `by`, then lets the timers see it.
  void Advance(std::chrono::milliseconds by, const std::function<bool()>& done = nullptr) {
    testing::ManualClock::Advance(by);
    Run(done);
  }

  asio::io_context io_;
  SocketPair pair_ = ConnectedPair(io_);
  std::shared_ptr<Participant> connection_ =
      std::make_shared<Limited>(TcpTransport(std::move(pair_.server)), LineFraming(), false);
};

TEST_F(WriteLimitTest, AFrameThatDoesNotGoOutWithinTheLimitEndsTheConnection) {
  connection_->LimitWrites(30s);
  const std::uint64_t timeouts = ServerMetrics().write_timeouts.Value();
  const std::uint64_t ended = ServerMetrics().sessions_ended_write_timeout.Value();
  bool write_failed = false;
  bool write_ended = false;
  asio::co_spawn(io_, connection_->WriteFrame(HugeFrame()), [&](std::exception_ptr failure) {
    write_ended = true;
    write_failed = failure != nullptr;
  });
  Run([&] { return !connection_->AllSent(); });  // under way, its limit counted from now
  Advance(29'999ms);
  EXPECT_TRUE(connection_->IsLive());
  Advance(1ms, [&] { return write_ended; });
  EXPECT_TRUE(write_failed);
  EXPECT_FALSE(connection_->IsLive());
  EXPECT_TRUE(connection_->ClosedHere());
  EXPECT_EQ(ServerMetrics().write_timeouts.Value(), timeouts + 1);
  EXPECT_EQ(ServerMetrics().sessions_ended_write_timeout.Value(), ended + 1);
}

// The limit ends with the write: a frame the peer takes in time leaves the
// connection as it was, however long it stays open afterwards.
TEST_F(WriteLimitTest, AFrameThatGoesOutInTimeLeavesTheConnectionLive) {
  connection_->LimitWrites(30s);
  const std::string frame(8 << 20, 'x');
  asio::co_spawn(io_, connection_->WriteFrame(frame), asio::detached);
  std::string received(frame.size(), '\0');
  RunCoroutine(io_, [&]() -> asio::awaitable<void> {
    co_await asio::async_read(pair_.client, asio::buffer(received), asio::use_awaitable);
  });
  ASSERT_TRUE(connection_->AllSent());
  Advance(60s);
  EXPECT_TRUE(connection_->IsLive());
}

// A frame already going out when the limit is set has the limit from its
// start.
TEST_F(WriteLimitTest, ALimitSetDuringAWriteAppliesToIt) {
  ASSERT_FALSE(connection_->SendFrame(HugeFrame()));
  Advance(20s);
  connection_->LimitWrites(30s);
  Advance(9'999ms);
  EXPECT_TRUE(connection_->IsLive());
  Advance(1ms, [&] { return !connection_->IsLive(); });
  EXPECT_FALSE(connection_->IsLive());
  EXPECT_TRUE(connection_->ClosedHere());
}

TEST_F(WriteLimitTest, AFrameWithoutALimitWaitsForThePeer) {
  EXPECT_FALSE(connection_->SendFrame(HugeFrame()));
  Advance(24h);
  EXPECT_TRUE(connection_->IsLive());
  EXPECT_FALSE(connection_->AllSent());
}

// Where the stack stands in a function called from here: it moves down as
// calls nest.
[[gnu::noinline]] std::uintptr_t StackDepthHere() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Lines that arrived together are handed over one by one without nesting a
// call in the last: however many a client packs into one read, the stack
// does not grow with them.
TEST(Connection, LinesReadTogetherDoNotDeepenTheStack) {
  asio::io_context io;
  auto [server, client] = ConnectedPair(io);
  auto connection = MakeTcpConnection(std::move(server));
  constexpr int kLines = 2000;
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "{\"Type\":9}\n";
  asio::write(client, asio::buffer(burst));

  std::uintptr_t deepest = 0;
  std::uintptr_t shallowest = 0;
  int read = 0;
  RunCoroutine(io, [&]() -> asio::awaitable<void> {
    for (; read < kLines; ++read) {
      co_await connection->ReadMessage();
      const std::uintptr_t depth = StackDepthHere();
      if (read == 0) deepest = shallowest = depth;
      deepest = std::min(deepest, depth);
      shallowest = std::max(shallowest, depth);
    }
  });
  EXPECT_EQ(read, kLines);
  EXPECT_LT(shallowest - deepest, 64u * 1024u);
}

// Closing gives back the connection's place in the budget at once, however
// long the object still lives: its descriptor is gone.
TEST(Connection, ClosingGivesBackItsPlaceInTheBudget) {
  asio::io_context io;
  auto [server, client] = ConnectedPair(io);
  ConnectionBudget budget(BudgetLimits{.connections = 4, .slack = 1, .pending_per_address = 4});
  auto connection = MakeTcpConnection(std::move(server));
  ConnectionBudget::Admission admission = budget.Admit(connection->PeerAddress(), [](auto&) {});
  ASSERT_TRUE(admission.slot);
  connection->Entry().HoldSlot(std::move(*admission.slot));
  EXPECT_EQ(budget.Held(), 1u);
  connection->Close();
  EXPECT_EQ(budget.Held(), 0u);
}

// An IPv4 peer is named as IPv4 also when a dual-stack listener sees it as
// an IPv4-mapped address; an IPv6 peer's address is in brackets.
TEST(Connection, KnowsItsPeer) {
  struct Case {
    const char* listen;
    const char* connect;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"::1", "::1", "[::1]"},
      {"::", "127.0.0.1", "127.0.0.1"},
      {"::", "::1", "[::1]"},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    ASSERT_TRUE(OpenListener(acceptor, c.listen, 0, false)) << c.listen;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address(c.connect), acceptor.local_endpoint().port()});
    auto connection = MakeTcpConnection(acceptor.accept(io));
    const std::string port = std::to_string(client.local_endpoint().port());
    EXPECT_EQ(connection->PeerText(), c.named + ":" + port) << c.listen << " " << c.connect;
  }
}

// A header that arrives in two reads is read whole; the bytes after it are
// the client's first line, byte-order mark and all, and the connection
// stands for the client the header names.
TEST(Connection, AProxyHeaderSplitAcrossReadsNamesThePeerAndLeavesTheFirstLine) {
  asio::io_context io;
  SocketPair pair = ConnectedPair(io);
  auto connection = MakeTcpConnection(std::move(pair.server), true);
  EXPECT_TRUE(connection->Entry().AwaitingProxyHeader());
  const std::string header = "PROXY TCP6 2001:db8::7 ::1 51234 1337\r\n";
  asio::write(pair.client, asio::buffer(header.substr(0, 20)));

  bool entered = false;
  std::optional<std::string> line;
  RunCoroutine(io, [&]() -> asio::awaitable<void> {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // The rest only once the connection has read the first part, so
          // that it comes in a read of its own (10 s at most).
          const auto first_part_read = [&] {
            const std::optional<testing::PeerReceipt> receipt =
                testing::ReadPeerReceipt(pair.client.native_handle());
            return receipt && receipt->received == 20 && receipt->unread == 0;
          };
          asio::steady_timer pause(io);
          for (int look = 0; look < 10'000 && !first_part_read(); ++look) {
            pause.expires_after(1ms);
            co_await pause.async_wait(asio::use_awaitable);
          }
          EXPECT_TRUE(first_part_read());
          co_await asio::async_write(pair.client,
                                     asio::buffer(header.substr(20) + "\xEF\xBB\xBF"
                                                                      "first\nsecond"),
                                     asio::use_awaitable);
        },
        asio::detached);
    entered = co_await connection->Entry().Enter(connection, 10s);
    line = co_await connection->ReadMessage();
    connection->Entry().LoginLineArrived();
  });
  EXPECT_TRUE(entered);
  EXPECT_FALSE(connection->Entry().AwaitingProxyHeader());
  EXPECT_EQ(line, "first");
  EXPECT_EQ(connection->PeerAddress(), "2001:db8::7");
  EXPECT_EQ(connection->PeerText(), "[2001:db8::7]:51234");
}

TEST(Connection, AProxyHeaderThatNamesNoClientKeepsTheProxyAsPeer) {
  asio::io_context io;
  auto [server, client] = ConnectedPair(io);
  auto connection = MakeTcpConnection(std::move(server), true);
  const std::string proxy = connection->PeerText();
  asio::write(client, asio::buffer(std::string("PROXY UNKNOWN\r\n")));
  bool entered = false;
  RunCoroutine(io, [&]() -> asio::awaitable<void> {
    entered = co_await connection->Entry().Enter(connection, 10s);
    connection->Entry().LoginLineArrived();
  });
  EXPECT_TRUE(entered);
  EXPECT_EQ(connection->PeerText(), proxy);
}

TEST(Connection, APeerThatClosesInsideItsHeaderLeavesItIncomplete) {
  asio::io_context io;
  auto [server, client] = ConnectedPair(io);
  auto connection = MakeTcpConnection(std::move(server), true);
  asio::write(client, asio::buffer(std::string("PROXY TCP4 1.2")));
  client.shutdown(asio::ip::tcp::socket::shutdown_send);
  ProxyHeaderReader reader;
  RunCoroutine(io, [&]() -> asio::awaitable<void> {
    co_await ReadProxyHeader(connection->Socket(), reader);
  });
  EXPECT_FALSE(reader.Complete());
  EXPECT_FALSE(reader.Invalid());
  EXPECT_EQ(reader.BytesRead(), 14u);
}

}  // namespace
}  // namespace keldane
