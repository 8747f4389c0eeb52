/*
 * Reads socket options back from the kernel to check what PrepareAcceptedSocket and OpenListener
 * set on real sockets, and tries to bind one port several times to see when sharing is allowed.
 */
#include "net/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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
  ASSERT_TRUE(OpenListener(first, 0, true));
  const int port = first.local_endpoint().port();
  EXPECT_NE(IntOption(first, SOL_SOCKET, SO_REUSEPORT), 0);

  asio::ip::tcp::acceptor second(io);
  EXPECT_TRUE(OpenListener(second, port, true));
  asio::ip::tcp::acceptor unshared(io);
  // Linux shares a port only if every socket bound to it set SO_REUSEPORT, so one unwilling side
  // is enough to refuse: here the newcomer, below the first holder.
  EXPECT_FALSE(OpenListener(unshared, port, false));

  asio::ip::tcp::acceptor alone(io);
  ASSERT_TRUE(OpenListener(alone, 0, false));
  EXPECT_EQ(IntOption(alone, SOL_SOCKET, SO_REUSEPORT), 0);
  asio::ip::tcp::acceptor intruder(io);
  EXPECT_FALSE(OpenListener(intruder, alone.local_endpoint().port(), true));
}

}  // namespace
}  // namespace keldane
