// A socket in its worker's ReadinessLoop: when its waits end, what ends its
// readiness, and what the loop does when sockets end while it tells news.
#include "net/watched_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/socket_pair.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;

// One socket taken by the loop, its peer a plain asio socket, and what the
// socket's waits ended with.
struct Watched {
  explicit Watched(asio::io_context& io) : pair(testing::ConnectedPair(io)) {
    EXPECT_TRUE(socket.Take(pair.server));
  }
  void AwaitRead() {
    socket.AwaitReadable([this](const asio::error_code& ec) { read_ended = ec; });
  }
  void Tell(const std::string& bytes) { asio::write(pair.client, asio::buffer(bytes)); }
  std::string ReceiveAll() {
    std::array<char, 64> chunk{};
    asio::error_code ec;
    const std::size_t count = socket.Receive(asio::buffer(chunk), ec);
    return ec ? ec.message() : std::string(chunk.data(), count);
  }

  testing::SocketPair pair;
  WatchedSocket socket;
  std::optional<asio::error_code> read_ended;
};

class WatchedSocketTest : public ::testing::Test {
 protected:
  // Runs the io_context until nothing waits, or a tenth of a second has
  // passed: long enough for loopback bytes to arrive.
  void Settle() {
    io.restart();
    io.run_for(100ms);
  }

  asio::io_context io;
};

TEST_F(WatchedSocketTest, AWaitEndsWithTheSocketsNextBytes) {
  Watched watched(io);
  watched.AwaitRead();
  Settle();  // the socket joined the loop with nothing to read
  EXPECT_FALSE(watched.read_ended);

  watched.Tell("hello");
  Settle();
  ASSERT_TRUE(watched.read_ended);
  EXPECT_FALSE(*watched.read_ended);
  EXPECT_EQ(watched.ReceiveAll(), "hello");
}

TEST_F(WatchedSocketTest, AReceiveThatFillsItsBufferLeavesTheSocketReadable) {
  Watched watched(io);
  watched.Tell(std::string(100, 'x'));
  watched.AwaitRead();
  Settle();
  ASSERT_TRUE(watched.read_ended);

  std::array<char, 10> small{};
  asio::error_code ec;
  EXPECT_EQ(watched.socket.Receive(asio::buffer(small), ec), small.size());
  // More may be there: the next wait ends at once, but never inside the call.
  watched.read_ended.reset();
  watched.AwaitRead();
  EXPECT_FALSE(watched.read_ended);
  Settle();
  EXPECT_TRUE(watched.read_ended);
  EXPECT_EQ(watched.ReceiveAll(), std::string(64, 'x'));
  EXPECT_EQ(watched.ReceiveAll(), std::string(26, 'x'));

  // That receive took less than it asked for: the next wait waits.
  watched.read_ended.reset();
  watched.AwaitRead();
  Settle();
  EXPECT_FALSE(watched.read_ended);
  watched.Tell("more");
  Settle();
  EXPECT_TRUE(watched.read_ended);
}

TEST_F(WatchedSocketTest, TheEndOfInputEndsAWaitAndEveryReceiveAfter) {
  Watched watched(io);
  watched.AwaitRead();
  watched.pair.client.close();
  Settle();
  ASSERT_TRUE(watched.read_ended);
  std::array<char, 8> chunk{};
  for (int i = 0; i < 2; ++i) {
    asio::error_code ec;
    watched.socket.Receive(asio::buffer(chunk), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
}

TEST_F(WatchedSocketTest, CloseEndsTheWaitsWithOperationAborted) {
  Watched watched(io);
  watched.AwaitRead();
  watched.socket.Close();
  EXPECT_FALSE(watched.read_ended);  // told on the executor, not inside Close
  Settle();
  ASSERT_TRUE(watched.read_ended);
  EXPECT_EQ(*watched.read_ended, asio::error::operation_aborted);
  EXPECT_FALSE(watched.socket.IsOpen());

  // A wait on a closed socket ends at once.
  watched.read_ended.reset();
  watched.AwaitRead();
  Settle();
  EXPECT_EQ(watched.read_ended, asio::error::bad_descriptor);
}

TEST_F(WatchedSocketTest, AWriteWaitEndsOnceThePeerMakesRoom) {
  Watched watched(io);
  const std::string chunk(64 * 1024, 'w');
  asio::error_code ec;
  std::size_t sent = 0;
  for (int i = 0; i < 10'000 && !ec; ++i) sent += watched.socket.Send(asio::buffer(chunk), ec);
  ASSERT_EQ(ec, asio::error::would_block);

  std::optional<asio::error_code> write_ended;
  watched.socket.AwaitWritable([&](const asio::error_code& e) { write_ended = e; });
  Settle();
  EXPECT_FALSE(write_ended);

  std::vector<char> sink(sent);
  asio::read(watched.pair.client, asio::buffer(sink));
  Settle();
  ASSERT_TRUE(write_ended);
  EXPECT_FALSE(*write_ended);
}

// A socket's handler that ends another socket whose news came in the same
// batch: the ended one is told nothing (under AddressSanitizer, a socket
// told after its end is a use after free).
TEST_F(WatchedSocketTest, ASocketEndedWhileTheLoopTellsNewsIsToldNothing) {
  std::vector<std::unique_ptr<Watched>> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(std::make_unique<Watched>(io));
  Settle();  // every socket has joined the loop
  int told = 0;
  for (std::unique_ptr<Watched>& watched : sockets) {
    watched->socket.AwaitReadable([&](const asio::error_code& ec) {
      if (ec) return;
      ++told;
      sockets.clear();  // every socket ends, the one told among them
    });
    watched->Tell("x");
  }
  Settle();
  EXPECT_EQ(told, 1);
}

TEST_F(WatchedSocketTest, NewsOfMoreSocketsThanOneBatchReachesThemAll) {
  std::vector<std::unique_ptr<Watched>> sockets;
  for (int i = 0; i < 300; ++i) sockets.push_back(std::make_unique<Watched>(io));
  Settle();
  for (std::unique_ptr<Watched>& watched : sockets) {
    watched->AwaitRead();
    watched->Tell("x");
  }
  Settle();
  int ended = 0;
  for (const std::unique_ptr<Watched>& watched : sockets) ended += watched->read_ended ? 1 : 0;
  EXPECT_EQ(ended, 300);
}

TEST_F(WatchedSocketTest, TheLoopKeepsItsContextRunningOnlyWhileASocketWaits) {
  Watched watched(io);
  watched.Tell("x");
  watched.AwaitRead();
  io.run();  // returns once that wait has ended: nothing else waits
  EXPECT_TRUE(watched.read_ended);
}

// A wait whose handler holds its own socket alive, as a connection's does,
// when the io_context goes away: the handler is dropped, so the socket is
// freed (LeakSanitizer reports it otherwise).
TEST(WatchedSocketShutdownTest, AnAbandonedWaitFreesWhatItHeld) {
  auto io = std::make_unique<asio::io_context>();
  auto watched = std::make_shared<Watched>(*io);
  watched->socket.AwaitReadable([watched](const asio::error_code&) {});
  std::weak_ptr<Watched> weak = watched;
  watched.reset();
  EXPECT_FALSE(weak.expired());
  io.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace keldane
