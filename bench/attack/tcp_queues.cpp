#include "tcp_queues.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace keldane::bench {

TcpQueues ReadTcpQueues(std::uint16_t port, const char* client_address) {
  // Addresses are hexadecimal in network byte order, as inet_addr gives them.
  const std::uint32_t client = inet_addr(client_address);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  TcpQueues queues;
  while (std::getline(table, line)) {
    unsigned local_address, local_port, remote_address, remote_port, state;
    std::uint64_t send_queue, receive_queue;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %" SCNx64 ":%" SCNx64, &local_address,
                    &local_port, &remote_address, &remote_port, &state, &send_queue,
                    &receive_queue) != 7) {
      continue;
    }
    if (local_port == port && remote_address == client) {
      ++queues.connections;
      queues.server_send_max = std::max(queues.server_send_max, send_queue);
      queues.server_receive_max = std::max(queues.server_receive_max, receive_queue);
      queues.server_receive_total += receive_queue;
    } else if (remote_port == port && local_address == client) {
      queues.client_send_total += send_queue;
      queues.client_receive_max = std::max(queues.client_receive_max, receive_queue);
    }
  }
  return queues;
}

}  // namespace keldane::bench
