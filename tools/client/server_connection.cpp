// The client's TCP connection: POSIX sockets, framing by the protocol library.
#include "server_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace keldane::client {
namespace {

int Connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  if (int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses); error != 0) {
    throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(error));
  }
  std::string reason = "no address";
  int fd = -1;
  for (addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next) {
    fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
    } else if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      reason = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    throw std::runtime_error("cannot connect to " + host + " port " + service + ": " + reason);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

}  // namespace

ServerConnection::ServerConnection(const std::string& host, std::uint16_t port)
    : fd_(Connect(host, port)) {}

ServerConnection::~ServerConnection() { close(fd_); }

void ServerConnection::Send(const Packet& packet) {
  const std::string frame = EncodeFrame(packet);
  std::string_view rest = frame;
  while (!rest.empty()) {
    const ssize_t sent = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      // The server has closed or reset the connection: nothing more will come.
      reader_.EndOfInput();
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<Packet> ServerConnection::NextPacket(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (std::optional<std::string> line = reader_.NextLine()) {
      if (std::optional<Packet> packet = DecodePacket(*line)) return packet;
    }
    if (reader_.AtEnd()) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!Receive(std::max(left, std::chrono::milliseconds(0)))) return std::nullopt;
  }
}

bool ServerConnection::Receive(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno == EINTR) return true;  // the caller simply looks again
  if (ready <= 0) return false;
  std::array<char, LineReader::kChunkSize> chunk;
  const ssize_t count = recv(fd_, chunk.data(), chunk.size(), 0);
  if (count < 0 && errno == EINTR) return true;
  if (count <= 0) {
    // End of stream or a reset: either way the server is gone.
    reader_.EndOfInput();
  } else {
    reader_.Feed(std::span<const char>(chunk.data(), static_cast<std::size_t>(count)));
  }
  return true;
}

}  // namespace keldane::client
