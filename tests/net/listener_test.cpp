#include "net/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/socket_pair.h"

namespace keldane {
namespace {

// A template because it serves both connected sockets and acceptors; it needs just
// native_handle().
template <class Socket>
int IntOption(Socket& socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  EXPECT_EQ(getsockopt(socket.native_handle(), level, name, &value, &size), 0);
  return value;
}

TEST(PrepareAcceptedSocket, TurnsNagleOffAndCapsTheBuffers) {
  asio::io_context io;
  auto [server, client] = testing::ConnectedPair(io);
  // Nagle must be on beforehand, or the check after the call would prove nothing.
  ASSERT_EQ(IntOption(server, IPPROTO_TCP, TCP_NODELAY), 0);

  PrepareAcceptedSocket(server, SocketBuffers{.send_bytes = 32768, .receive_bytes = 16384});
  EXPECT_NE(IntOption(server, IPPROTO_TCP, TCP_NODELAY), 0);
  // Linux books twice what is asked, for its own bookkeeping.
  EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_SNDBUF), 2 * 32768);
  EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_RCVBUF), 2 * 16384);
}

TEST(OpenListener, SharesItsPortOnlyWhenAskedTo) {
  asio::io_context io;
  asio::ip::tcp::acceptor first(io);
  ASSERT_TRUE(OpenListener(first, std::nullopt, 0, true));
  const int port = first.local_endpoint().port();
  EXPECT_NE(IntOption(first, SOL_SOCKET, SO_REUSEPORT), 0);

  asio::ip::tcp::acceptor second(io);
  EXPECT_TRUE(OpenListener(second, std::nullopt, port, true));
  asio::ip::tcp::acceptor unshared(io);
  EXPECT_FALSE(OpenListener(unshared, std::nullopt, port, false));

  asio::ip::tcp::acceptor alone(io);
  ASSERT_TRUE(OpenListener(alone, std::nullopt, 0, false));
  EXPECT_EQ(IntOption(alone, SOL_SOCKET, SO_REUSEPORT), 0);
  asio::ip::tcp::acceptor intruder(io);
  EXPECT_FALSE(OpenListener(intruder, std::nullopt, alone.local_endpoint().port(), true));
}

TEST(OpenListener, BindsTheAddressGivenOrEveryIpv4Interface) {
  struct Case {
    std::optional<std::string> address;
    const char* bound;
    bool dual_stack;  // IPv4 peers too, as IPv4-mapped addresses
  };
  const std::vector<Case> cases = {
      {std::nullopt, "0.0.0.0", false},
      {"127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", false},
      {"::", "::", true},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    ASSERT_TRUE(OpenListener(acceptor, c.address, 0, false)) << c.bound;
    EXPECT_EQ(acceptor.local_endpoint().address().to_string(), c.bound);
    if (c.dual_stack) {
      EXPECT_EQ(IntOption(acceptor, IPPROTO_IPV6, IPV6_V6ONLY), 0) << c.bound;
    }
  }
}

TEST(OpenListener, ABadAddressOrOneNotOfThisHostIsOneErrorLine) {
  struct Case {
    std::string address;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"localhost",
       "[ERROR] [Server] Cannot listen: LISTEN_ADDRESS \"localhost\" is not an IP address."},
      {"", "[ERROR] [Server] Cannot listen: LISTEN_ADDRESS \"\" is not an IP address."},
      {"127.0.0.1:1337",
       "[ERROR] [Server] Cannot listen: LISTEN_ADDRESS \"127.0.0.1:1337\" is not an IP address."},
      // Documentation addresses, never this host's: the bind fails, nothing is sent.
      {"192.0.2.1",
       "[ERROR] [Server] Cannot listen on 192.0.2.1:0: Cannot assign requested address."},
      {"2001:db8::1",
       "[ERROR] [Server] Cannot listen on [2001:db8::1]:0: Cannot assign requested address."},
  };
  for (const Case& c : cases) {
    testing::LogCapture capture;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    EXPECT_FALSE(OpenListener(acceptor, c.address, 0, false)) << c.address;
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace keldane
