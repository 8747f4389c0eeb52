#include "session/request_loop.h"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>

#include "metrics/counters.h"
#include "session/broadcasts.h"
#include "support/socket_pair.h"

namespace keldane {
namespace {

using testing::ConnectedPair;
using testing::RunCoroutine;
using testing::SocketPair;

constexpr std::string_view kSnapshotRequest = "{\"Type\":4}\n";

std::string Repeated(std::string_view line, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += line;
  return lines;
}

// A request loop that counts its ends where a session would tear down.
class CountingLoop final : public RequestLoop {
 public:
  CountingLoop(std::shared_ptr<Participant> connection, std::shared_ptr<SimulationContext> session,
               const SessionLimits& limits, int& ended)
      : RequestLoop(std::move(connection), std::move(session), LogSource::Session("s"), limits),
        ended_(ended) {}

 private:
  void Ended() override { ++ended_; }

  int& ended_;
};

// One logged-in connection's request loop over a loopback pair, on an
// io_context the test runs; the client end is the test's.
class RequestLoopTest : public ::testing::Test {
 protected:
  RequestLoopTest() { limits_.request_rate = limits_.request_burst = 1'000'000; }

  // Connects the pair; a buffer size, when given, bounds the server's send
  // buffer and the client's receive buffer.
  void Connect(std::optional<int> buffer_bytes = std::nullopt) {
    pair_.emplace(ConnectedPair(io_));
    if (buffer_bytes) {
      pair_->server.set_option(asio::socket_base::send_buffer_size(*buffer_bytes));
      pair_->client.set_option(asio::socket_base::receive_buffer_size(*buffer_bytes));
    }
    connection_ = MakeTcpConnection(std::move(pair_->server));
    session_->Clients.push_back(connection_);
  }
  asio::ip::tcp::socket& Client() { return pair_->client; }

  void StartLoop() {
    std::make_shared<CountingLoop>(connection_, session_, limits_, ended_)->InternalHandleClient();
  }
  std::uint64_t SnapshotsAsked() const {
    return ServerMetrics().requests_snapshot.Value() - snapshots_before_;
  }
  std::size_t FrameBytes() const {
    return BuildStateFrame(*session_, WorkerSnapshotFrames(*session_)).size();
  }

  asio::io_context io_;
  std::optional<SocketPair> pair_;
  std::shared_ptr<Participant> connection_;
  std::shared_ptr<SimulationContext> session_ =
      std::make_shared<SimulationContext>(io_.get_executor());
  SessionLimits limits_;
  int ended_ = 0;
  const std::uint64_t snapshots_before_ = ServerMetrics().requests_snapshot.Value();
};

// Lines sent together are answered one by one, in order, and the loop ends
// once the client's input is over.
TEST_F(RequestLoopTest, AnswersPipelinedRequestsAndEndsWithTheInput) {
  constexpr int kRequests = 2000;
  Connect();
  asio::write(Client(), asio::buffer(Repeated(kSnapshotRequest, kRequests)));
  Client().shutdown(asio::ip::tcp::socket::shutdown_send);
  StartLoop();

  std::string received(kRequests * FrameBytes(), '\0');
  RunCoroutine(io_, [&]() -> asio::awaitable<void> {
    co_await asio::async_read(Client(), asio::buffer(received), asio::use_awaitable);
  });
  EXPECT_EQ(received,
            Repeated(BuildStateFrame(*session_, WorkerSnapshotFrames(*session_)), kRequests));
  EXPECT_EQ(SnapshotsAsked(), static_cast<std::uint64_t>(kRequests));
  EXPECT_EQ(ended_, 1);
}

// A client that does not read holds the loop at its first snapshot that
// does not go out whole: the server buffers one snapshot, not one for every
// request waiting. Once the client reads, every request is answered.
TEST_F(RequestLoopTest, ReadsNoFurtherWhileASnapshotWaitsToGoOut) {
  constexpr int kRequests = 300;
  Connect(16 * 1024);
  asio::write(Client(), asio::buffer(Repeated(kSnapshotRequest, kRequests)));
  StartLoop();

  for (int turn = 0; turn < 100; ++turn) io_.poll();
  EXPECT_FALSE(AllSent(*session_));
  EXPECT_GT(SnapshotsAsked(), 0u);
  EXPECT_LT(SnapshotsAsked(), static_cast<std::uint64_t>(kRequests / 2)) << SnapshotsAsked();

  std::string received(kRequests * FrameBytes(), '\0');
  asio::async_read(Client(), asio::buffer(received), [&](const asio::error_code& ec, std::size_t) {
    EXPECT_FALSE(ec);
    connection_->Close();
  });
  io_.run();
  EXPECT_EQ(SnapshotsAsked(), static_cast<std::uint64_t>(kRequests));
  EXPECT_EQ(ended_, 1);
}

struct EndCase {
  const char* name;
  std::string input;  // then the client closes its side, unless it ends the loop first
  std::uint64_t snapshots;
};

class RequestLoopEndTest : public RequestLoopTest, public ::testing::WithParamInterface<EndCase> {};

// The loop ends at the first line that is not an envelope, at a line too
// long, and after the last line of the input, terminated or not.
TEST_P(RequestLoopEndTest, EndsAfterTheLinesBeforeIt) {
  Connect();
  asio::write(Client(), asio::buffer(GetParam().input));
  Client().shutdown(asio::ip::tcp::socket::shutdown_send);
  StartLoop();
  io_.run();
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(SnapshotsAsked(), GetParam().snapshots);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RequestLoopEndTest,
    ::testing::Values(EndCase{"EmptyLine", "{\"Type\":4}\n\n{\"Type\":4}\n", 1},
                      EndCase{"NotJson", "{\"Type\":4}\nhello\n{\"Type\":4}\n", 1},
                      EndCase{"Unterminated", "{\"Type\":4}\n{\"Type\":4}", 2},
                      EndCase{"TooLong", "{\"Type\":4,\"a\":\"" + std::string(70'000, 'a'), 0},
                      // A request of more than the connection's first read.
                      EndCase{"LongRequest",
                              "{\"Type\":4,\"Payload\":\"" + std::string(3000, ' ') + "\"}\n", 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(RequestLoopTest, ClosingTheConnectionEndsTheLoopThatWaits) {
  Connect();
  StartLoop();
  io_.poll();
  EXPECT_EQ(ended_, 0);
  connection_->Close();
  io_.run();
  EXPECT_EQ(ended_, 1);
}

}  // namespace
}  // namespace keldane
