#include "net/draining_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/socket_pair.h"

namespace keldane {
namespace {

using testing::ConnectedPair;
using namespace std::chrono_literals;

// What one receive gave: the bytes, or the error.
struct Received {
  std::string bytes;
  asio::error_code ec;
};

class DrainingSocketTest : public ::testing::Test {
 protected:
  DrainingSocketTest() : pair_(ConnectedPair(io_)), socket_(std::move(pair_.server)) {}

  // Starts a receive into a buffer of `size` bytes; its outcome goes to
  // `received_`.
  void StartReceive(std::size_t size = kBufferBytes) {
    received_.clear();
    socket_.ReceiveSome(asio::buffer(buffer_.data(), size),
                        [this](const asio::error_code& ec, std::size_t count) {
                          received_.push_back({std::string(buffer_.data(), count), ec});
                        });
  }

  // The next receive's outcome, or nullopt when none came within a second.
  std::optional<Received> Receive(std::size_t size = kBufferBytes) {
    StartReceive(size);
    return Outcome();
  }

  // The outcome of the receive under way, or nullopt when none came within a
  // second.
  std::optional<Received> Outcome() {
    io_.restart();
    for (int i = 0; i < 100 && received_.empty(); ++i) io_.run_one_for(10ms);
    if (received_.empty()) return std::nullopt;
    return received_.front();
  }

  // `line` is kLine, and the receive after it finds the end of input.
  void ExpectTheLineThenTheEnd(const std::optional<Received>& line) {
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->bytes, kLine);
    std::optional<Received> end = Receive();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->ec, asio::error::eof);
  }

  void Send(const std::string& bytes) { asio::write(pair_.client, asio::buffer(bytes)); }
  void EndInput() { pair_.client.shutdown(asio::ip::tcp::socket::shutdown_send); }

  static constexpr std::size_t kBufferBytes = 80;
  static constexpr const char* kLine = "{\"Type\":4}\n";
  asio::io_context io_;
  testing::SocketPair pair_;
  DrainingSocket socket_;
  std::array<char, kBufferBytes> buffer_{};
  std::vector<Received> received_;
};

// The end of input can come in the same read as the last line: the kernel
// takes both at once, and no later arrival wakes the receive after it.
TEST_F(DrainingSocketTest, TheEndOfInputRightBehindALineIsReceived) {
  Send(kLine);
  EndInput();
  ExpectTheLineThenTheEnd(Receive());
}

// The same, for a receive that was already waiting when both came.
TEST_F(DrainingSocketTest, TheEndOfInputRightBehindALineIsReceivedByAWaitingReceive) {
  StartReceive();
  io_.poll();  // the receive now waits
  Send(kLine);
  EndInput();
  ExpectTheLineThenTheEnd(Outcome());
}

// After a read that emptied the socket, the next receive waits, and is woken
// by what arrives later.
TEST_F(DrainingSocketTest, ALineAfterTheSocketWasEmptiedIsReceived) {
  Send("first\n");
  ASSERT_EQ(Receive().value().bytes, "first\n");
  StartReceive();
  io_.poll();
  EXPECT_TRUE(received_.empty());
  Send("second\n");
  std::optional<Received> second = Outcome();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->bytes, "second\n");
}

// More than a buffer's worth is read in turn, whole and in order.
TEST_F(DrainingSocketTest, MoreThanTheBufferIsReceivedInTurn) {
  std::string sent;
  for (int i = 0; i < 20; ++i) sent += "line " + std::to_string(i) + "\n";
  Send(sent);
  EndInput();
  std::string received;
  for (int i = 0; i < 100; ++i) {
    std::optional<Received> part = Receive(16);
    ASSERT_TRUE(part.has_value());
    if (part->ec == asio::error::eof) break;
    ASSERT_FALSE(part->ec);
    received += part->bytes;
  }
  EXPECT_EQ(received, sent);
}

TEST_F(DrainingSocketTest, ClosingEndsAWaitingReceive) {
  StartReceive();
  io_.poll();
  socket_.close();
  std::optional<Received> ended = Outcome();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->ec, asio::error::operation_aborted);
}

}  // namespace
}  // namespace keldane
