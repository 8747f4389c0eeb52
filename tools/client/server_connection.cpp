// The client's connection: POSIX sockets, TLS by TlsStream, framing by the
// protocol library.
#include "server_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "client_error.h"
#include "tls_stream.h"

namespace keldane::client {
namespace {

// The server as messages name it.
std::string Where(const std::string& host, std::uint16_t port) {
  return host + " port " + std::to_string(port);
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
  const std::string where = Where(host, port);
  if (error == ETIMEDOUT) {
    throw ClientError(ExitCode::kNoReply, "no answer from " + where + " in time");
  }
  if (fd < 0) {
    throw ClientError(ExitCode::kCannotConnect,
                      "cannot connect to " + where + ": " + std::strerror(error));
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// Sends all of `bytes` on the blocking socket `fd`; false when the server
// has closed or reset the connection.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads what the socket holds, as TlsStream::Read does.
std::optional<std::size_t> ReceiveSome(int fd, std::span<char> into) {
  const ssize_t count = recv(fd, into.data(), into.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  // End of stream or a reset: either way the server is gone.
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace

ServerConnection::ServerConnection(const std::string& host, std::uint16_t port, Deadline deadline,
                                   const TlsOptions& tls)
    : tls_(tls.Enabled ? std::make_unique<TlsStream>(tls, host) : nullptr),
      fd_(Connect(host, port, deadline)) {
  if (!tls_) return;
  try {
    tls_->Handshake(fd_, Where(host, port), deadline);
  } catch (...) {
    close(fd_);
    throw;
  }
}

ServerConnection::~ServerConnection() {
  tls_.reset();  // its close_notify goes out before the socket closes
  close(fd_);
}

void ServerConnection::Send(const Packet& packet) { SendBytes(EncodeFrame(packet)); }

void ServerConnection::SendBytes(std::string_view bytes) {
  // When the write fails, the server has closed or reset the connection:
  // nothing more will come.
  if (!(tls_ ? tls_->Write(bytes) : SendAll(fd_, bytes))) reader_.EndOfInput();
}

void ServerConnection::ShutdownSend() {
  if (tls_) {
    tls_->SendCloseNotify();
  } else {
    shutdown(fd_, SHUT_WR);
  }
}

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
  // Callers wait on the socket, which never shows what OpenSSL has already
  // taken from it: so all of that is taken now.
  do {
    const std::optional<std::size_t> count = tls_ ? tls_->Read(chunk) : ReceiveSome(fd_, chunk);
    if (!count) {
      reader_.EndOfInput();
      return true;
    }
    reader_.Feed(std::span<const char>(chunk.data(), *count));
  } while (tls_ && tls_->Pending());
  return true;
}

}  // namespace keldane::client
