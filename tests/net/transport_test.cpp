// What a session relies on of every connection, whatever its transport: the
// same cases over plain TCP and over TLS, with a real client at the other
// end on a thread of its own.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "net/connection.h"
#include "net/tls_transport.h"
#include "support/socket_pair.h"
#include "test_certificates.h"
#include "test_client.h"

namespace keldane {
namespace {

using harness::TestCertificates;
using harness::TestClient;
using testing::RunCoroutine;
using namespace std::chrono_literals;

struct PlainTcp {
  static std::shared_ptr<Participant> Make(TcpSocket socket) {
    return MakeTcpConnection(std::move(socket));
  }
  // Nothing to do before the first line.
  static void Open(asio::io_context&, const std::shared_ptr<Participant>&, TestClient&) {}
};

struct OverTls {
  static std::shared_ptr<Participant> Make(TcpSocket socket) {
    static TestCertificates certificates;
    static ServerCertificate certificate =
        ServerCertificate::Load(certificates.CertFile(), certificates.KeyFile()).value();
    static HandshakeLimiter handshakes(1'000'000, 32, 128);
    ca_file = certificates.CaFile();
    return MakeTlsConnection(std::move(socket), TlsServerSide{certificate, handshakes});
  }
  // Both ends of the handshake at once: the client's on a thread.
  static void Open(asio::io_context& io, const std::shared_ptr<Participant>& connection,
                   TestClient& client) {
    bool client_done = false;
    std::thread handshake([&] { client_done = client.StartTls(ca_file); });
    bool server_done = false;
    RunCoroutine(io, [&]() -> asio::awaitable<void> { server_done = co_await connection->Open(); });
    handshake.join();
    io.restart();
    ASSERT_TRUE(server_done);
    ASSERT_TRUE(client_done);
  }
  static inline std::string ca_file;
};

template <class Transport>
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.emplace(acceptor_.local_endpoint().port());
    connection_ = Transport::Make(acceptor_.accept(io_));
    Transport::Open(io_, connection_, *client_);
  }

  // The messages the connection reads, the end of input as nullopt.
  std::vector<std::optional<std::string>> Read(int count) {
    std::vector<std::optional<std::string>> messages;
    RunCoroutine(io_, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < count; ++i) messages.push_back(co_await connection_->ReadMessage());
    });
    io_.restart();
    return messages;
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::optional<TestClient> client_;
  std::shared_ptr<Participant> connection_;
};

using Transports = ::testing::Types<PlainTcp, OverTls>;
struct TransportNames {
  template <class Transport>
  static std::string GetName(int) {
    return std::is_same_v<Transport, PlainTcp> ? "PlainTcp" : "OverTls";
  }
};
TYPED_TEST_SUITE(TransportTest, Transports, TransportNames);

// The end of input can come in the same read as the last line: nothing
// later wakes the read after it.
TYPED_TEST(TransportTest, ReadsLinesThenTheEndRightBehindThem) {
  this->client_->Send("one\r\ntwo\n\nthree");
  this->client_->ShutdownSend();
  EXPECT_EQ(this->Read(5),
            (std::vector<std::optional<std::string>>{"one", "two", "", "three", std::nullopt}));
  EXPECT_TRUE(this->connection_->IsLive());
}

TYPED_TEST(TransportTest, AReadThatWaitsSeesWhatComesLater) {
  std::vector<std::optional<std::string>> messages;
  asio::co_spawn(
      this->io_,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) messages.push_back(co_await this->connection_->ReadMessage());
      },
      asio::detached);
  this->io_.poll();  // the read now waits
  EXPECT_TRUE(messages.empty());
  this->client_->Send("later\n");
  this->client_->ShutdownSend();
  this->io_.run();
  EXPECT_EQ(messages, (std::vector<std::optional<std::string>>{"later", std::nullopt}));
}

// Far more than one read takes, in short and long lines: all of it, whole
// and in order.
TYPED_TEST(TransportTest, MoreThanAReadHoldsArrivesWholeAndInOrder) {
  std::string sent;
  std::vector<std::optional<std::string>> expected;
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(i % 7 == 0 ? 3000 : 0, 'x');
    sent += line + "\n";
    expected.push_back(line);
  }
  expected.push_back(std::nullopt);
  this->client_->Send(sent);
  this->client_->ShutdownSend();
  EXPECT_EQ(this->Read(201), expected);
}

// Frames far larger than the socket's buffers go out in pieces: each whole,
// never interleaved with the other.
TYPED_TEST(TransportTest, FramesFromTwoWritersNeverInterleave) {
  constexpr std::size_t kFrameBytes = 4 << 20;
  const std::string first = std::string(kFrameBytes - 1, 'a') + "\n";
  const std::string second = std::string(kFrameBytes - 1, 'b') + "\n";
  std::vector<std::optional<std::string>> received;
  std::thread reader([&] {
    for (int i = 0; i < 2; ++i) received.push_back(this->client_->ReadLine(30s));
  });
  asio::co_spawn(this->io_, this->connection_->WriteFrame(first), asio::detached);
  asio::co_spawn(this->io_, this->connection_->WriteFrame(second), asio::detached);
  this->io_.run();
  reader.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], first.substr(0, kFrameBytes - 1));
  EXPECT_EQ(received[1], second.substr(0, kFrameBytes - 1));
  EXPECT_TRUE(this->connection_->AllSent());
}

TYPED_TEST(TransportTest, ClosingEndsAPendingReadAndThePeerSeesTheEnd) {
  bool read_failed = false;
  asio::co_spawn(
      this->io_,
      [&]() -> asio::awaitable<void> {
        try {
          co_await this->connection_->ReadMessage();
        } catch (const asio::system_error&) {
          read_failed = true;
        }
      },
      asio::detached);
  this->io_.poll();
  this->connection_->Close();
  this->io_.run();
  EXPECT_TRUE(read_failed);
  EXPECT_FALSE(this->connection_->IsLive());
  EXPECT_TRUE(this->client_->WaitForClose(5s));
}

}  // namespace
}  // namespace keldane
