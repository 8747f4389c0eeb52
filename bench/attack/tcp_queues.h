#pragma once

#include <cstdint>

namespace keldane::bench {

// The kernel's queues of the TCP connections between the server's port on
// 127.0.0.1 and one client address, at one moment, in bytes.
struct TcpQueues {
  int connections = 0;
  // Written by the server and not yet taken by the client (Send-Q).
  std::uint64_t server_send_max = 0;
  // Sent by the client and not yet read by the server.
  std::uint64_t server_receive_max = 0;
  std::uint64_t server_receive_total = 0;
  // Written by the client and not yet taken by the server's side.
  std::uint64_t client_send_total = 0;
  // Arrived at the client and not read by it.
  std::uint64_t client_receive_max = 0;
};

// Reads /proc/net/tcp.
TcpQueues ReadTcpQueues(std::uint16_t port, const char* client_address);

}  // namespace keldane::bench
