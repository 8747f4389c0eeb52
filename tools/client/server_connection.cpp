// The client's TCP connection: POSIX sockets, framing by the protocol library.
#include "server_connection.h"

#include <fcntl.h>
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

#include "client_error.h"

namespace keldane::client {
namespace {

// Waits up to `timeout` for `events` on `fd`; false on time-out. A signal
// cuts the wait short (true), so that the caller looks again.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  // POLLHUP and POLLERR count as ready too, since poll reports them unasked; the read that follows
  // then finds out what happened.
  pollfd waiting{fd, events, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
  return ready > 0 || (ready < 0 && errno == EINTR);
}

// Connects `fd` to `address` unless `deadline` passes first. Returns 0, or
// the errno that says why not (ETIMEDOUT at the deadline).
int ConnectBefore(int fd, const addrinfo& address, Deadline deadline) {
  // Non-blocking mode makes connect return at once with EINPROGRESS, so that the wait can be
  // bounded by the deadline. The old flags come back at the end, because SendBytes relies on a
  // blocking socket.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    // ETIMEDOUT stands unless poll sees the attempt finish; SO_ERROR then overwrites it with the
    // outcome, 0 for a connection made. An interrupted poll goes round again with the time that is
    // left.
    error = ETIMEDOUT;
    pollfd waiting{fd, POLLOUT, 0};
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&waiting, 1, static_cast<int>(TimeLeft(deadline).count())) > 0) {
        socklen_t length = sizeof(error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        break;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return error;
}

// Tries the addresses in the order getaddrinfo gives them, all against one deadline, and returns
// the first connected socket, which the caller must close. A refused address leads on to the next;
// a time-out ends the search. If nothing connects, the error of the last attempt is reported.
int Connect(const std::string& host, std::uint16_t port, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  if (int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses); error != 0) {
    throw ClientError(ExitCode::kCannotConnect,
                      "cannot resolve " + host + ": " + gai_strerror(error));
  }
  int error = ENOENT;
  int fd = -1;
  for (addrinfo* address = addresses; address != nullptr && fd < 0 && error != ETIMEDOUT;
       address = address->ai_next) {
    fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      error = errno;
    } else if ((error = ConnectBefore(fd, *address, deadline)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  const std::string where = host + " port " + service;
  // Tested before fd: after a time-out fd is negative as well, and the failure would be reported
  // as kCannotConnect.
  if (error == ETIMEDOUT) {
    throw ClientError(ExitCode::kNoReply, "no answer from " + where + " in time");
  }
  if (fd < 0) {
    throw ClientError(ExitCode::kCannotConnect,
                      "cannot connect to " + where + ": " + std::strerror(error));
  }
  // With Nagle off, a short request line is not held back until earlier data has been
  // acknowledged.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

}  // namespace

std::chrono::milliseconds TimeLeft(Deadline deadline) {
  // Rounds up, so that 0.4 ms left gives 1 ms. Rounded down to 0, it would make poll return at
  // once and the waiting loops spin or give up early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

ServerConnection::ServerConnection(const std::string& host, std::uint16_t port, Deadline deadline)
    : fd_(Connect(host, port, deadline)) {}

ServerConnection::~ServerConnection() { close(fd_); }

void ServerConnection::Send(const Packet& packet) { SendBytes(EncodeFrame(packet)); }

void ServerConnection::SendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the process. send may take only part of the bytes; the loop then
    // offers the rest.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      // The server has closed or reset the connection: nothing more will come.
      reader_.EndOfInput();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void ServerConnection::ShutdownSend() { shutdown(fd_, SHUT_WR); }

std::optional<std::string> ServerConnection::NextLine(std::chrono::milliseconds timeout) {
  // Fixed once, so that a line arriving in several chunks does not start the wait anew with each
  // chunk.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Looks in the buffer before the socket: lines received before the end of the stream are still
    // handed out after it.
    if (std::optional<std::string> line = reader_.NextLine()) return line;
    if (reader_.AtEnd() || !Receive(TimeLeft(deadline))) return std::nullopt;
  }
}

std::optional<Packet> ServerConnection::NextPacket(std::chrono::milliseconds timeout) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  // Skipped lines use up the same deadline.
  while (std::optional<std::string> line = NextLine(TimeLeft(deadline))) {
    if (std::optional<Packet> packet = DecodePacket(*line)) return packet;
  }
  return std::nullopt;
}

bool ServerConnection::Receive(std::chrono::milliseconds timeout) {
  if (!WaitFor(fd_, POLLIN, timeout)) return false;
  std::array<char, LineReader::kChunkSize> chunk;
  // MSG_DONTWAIT, because poll's readiness can prove false and a plain recv would then block past
  // the timeout. EAGAIN and EINTR return true with nothing read, and NextLine goes round with the
  // time it has left.
  const ssize_t count = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (count <= 0) {
    // End of stream or a reset: either way the server is gone.
    reader_.EndOfInput();
  } else {
    reader_.Feed(std::span<const char>(chunk.data(), static_cast<std::size_t>(count)));
  }
  return true;
}

}  // namespace keldane::client
