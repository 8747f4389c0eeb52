/*
 * Builds the frames a benchmark client sends and runs one client connection under deadlines. Send
 * and WaitFor share a pattern: try without blocking, check the deadline, then poll for a bounded
 * time. LogIn chains connecting, sending the login frame and waiting for the answer, all against
 * one deadline. Bytes received past the wanted line stay in buffer_, so the next WaitFor starts
 * with them.
 */
#include "client_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "json/decode_error.h"
#include "loopback.h"
#include "protocol/records.h"

namespace keldane::bench {
namespace {

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cap of 1000 keeps the value within int and makes the callers look at the clock at least
  // once a second: 2500 ms left gives 1000.
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

std::string LoginFrame(const char* token) {
  return EncodeFrame(
      Packet::Create(PacketType::Auth, AuthPacket{std::string(kAttackUser), std::string(token)}));
}

std::string SetSwitchFrame(std::int32_t id, bool diverging) {
  return EncodeFrame(Packet::Create(PacketType::SetSwitch, SetSwitchPacket{id, diverging}));
}

std::string SnapshotRequestFrame() {
  return EncodeFrame(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
}

ClientSocket::ClientSocket(std::uint16_t port, std::uint8_t host, std::chrono::milliseconds timeout)
    : fd_(ConnectLoopback(port, host, timeout)) {}

ClientSocket::~ClientSocket() {
  if (fd_ >= 0) close(fd_);
}

ClientSocket::ClientSocket(ClientSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

ClientSocket& ClientSocket::operator=(ClientSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

bool ClientSocket::Send(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and MSG_DONTWAIT
    // makes a full buffer return EAGAIN, so the deadline still gets checked.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    pollfd ready{fd_, POLLOUT, 0};
    poll(&ready, 1, MillisecondsUntil(deadline));
  }
  return bytes.empty();
}

std::optional<Packet> ClientSocket::WaitFor(PacketType wanted, Clock::time_point deadline) {
  while (fd_ >= 0) {
    std::size_t end;
    // Buffered lines are used up before the deadline check, so a packet that has already arrived
    // is returned even when time has run out. Lines passed over are gone for later calls.
    while ((end = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      try {
        std::optional<Packet> packet = DecodePacket(line);
        if (packet && packet->Type == wanted) return packet;
      } catch (const DecodeError&) {
        // Not an envelope: skipped like any other unwanted line.
      }
    }
    if (Clock::now() >= deadline) return std::nullopt;
    pollfd ready{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's top, where the deadline decides.
    if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) continue;
    char chunk[8192];
    const ssize_t count = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
    if (count > 0) buffer_.append(chunk, static_cast<std::size_t>(count));
  }
  return std::nullopt;
}

void ClientSocket::Abort() {
  if (fd_ < 0) return;
  // Lingering on with a time of zero makes close send a reset.
  linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  // Leaving -1 behind keeps the destructor from closing a descriptor number that may since have
  // been reused.
  close(std::exchange(fd_, -1));
}

std::optional<ClientSocket> LogIn(std::uint16_t port, std::uint8_t host,
                                  Clock::time_point deadline) {
  const auto patience =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (patience.count() <= 0) return std::nullopt;
  ClientSocket client(port, host, patience);
  if (!client.Open() || !client.Send(LoginFrame(), deadline) ||
      !client.WaitFor(PacketType::AuthResponse, deadline)) {
    return std::nullopt;
  }
  return client;
}

}  // namespace keldane::bench
