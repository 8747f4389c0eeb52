#include "net/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "support/socket_pair.h"

namespace keldane {
namespace {

int IntOption(Connection::Socket& socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  EXPECT_EQ(getsockopt(socket.native_handle(), level, name, &value, &size), 0);
  return value;
}

TEST(PrepareAcceptedSocket, TurnsNagleOffAndCapsTheBuffers) {
  asio::io_context io;
  auto [server, client] = testing::ConnectedPair(io);
  ASSERT_EQ(IntOption(server, IPPROTO_TCP, TCP_NODELAY), 0);

  PrepareAcceptedSocket(server, SocketBuffers{.send_bytes = 32768, .receive_bytes = 16384});
  EXPECT_NE(IntOption(server, IPPROTO_TCP, TCP_NODELAY), 0);
  // Linux books twice what is asked, for its own bookkeeping.
  EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_SNDBUF), 2 * 32768);
  EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_RCVBUF), 2 * 16384);
}

}  // namespace
}  // namespace keldane
