#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include "loopback.h"

namespace keldane::harness {
namespace {

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

std::string LoginFrame(const std::string& user, const std::string& token) {
  return EncodeFrame(Packet::Create(PacketType::Auth, AuthPacket{user, token}));
}

std::string SetSwitchFrame(std::int32_t id, bool diverging) {
  return EncodeFrame(Packet::Create(PacketType::SetSwitch, SetSwitchPacket{id, diverging}));
}

std::string SnapshotRequestFrame() {
  return EncodeFrame(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
}

TestClient::TestClient(std::uint16_t port, std::uint8_t source_host,
                       std::chrono::milliseconds timeout)
    : fd_(ConnectLoopback(port, source_host, timeout)) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the server");
}

std::optional<TestClient> TestClient::TryConnect(std::uint16_t port, std::uint8_t source_host,
                                                 std::chrono::milliseconds timeout) {
  const int fd = ConnectLoopback(port, source_host, timeout);
  if (fd < 0) return std::nullopt;
  return TestClient(fd);
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

TestClient::TestClient(TestClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tls_(std::move(other.tls_)),
      buffer_(std::move(other.buffer_)),
      closed_(other.closed_),
      flags_seen_(other.flags_seen_),
      last_flag_(std::move(other.last_flag_)) {}

TestClient& TestClient::operator=(TestClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
    buffer_ = std::move(other.buffer_);
    closed_ = other.closed_;
    flags_seen_ = other.flags_seen_;
    last_flag_ = std::move(other.last_flag_);
  }
  return *this;
}

std::uint16_t TestClient::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool TestClient::StartTls(const std::string& ca_file, const std::string& server_name,
                          std::string* problem, const TlsOffer& offer) {
  std::string why;
  tls_ = TlsChannel::Handshake(fd_, ca_file, server_name, Clock::now() + kPatience, why, offer);
  if (problem != nullptr) *problem = why;
  return tls_ != nullptr;
}

bool TestClient::StartTls(const TlsClientContext& context, const std::string& server_name,
                          std::string* problem) {
  std::string why;
  tls_ = TlsChannel::Handshake(fd_, context, server_name, Clock::now() + kPatience, why);
  if (problem != nullptr) *problem = why;
  return tls_ != nullptr;
}

bool TestClient::Send(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t sent = tls_ ? tls_->Write(bytes.data(), bytes.size())
                              : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    const bool wants_read = tls_ && !tls_->WantsWrite();
    pollfd ready{fd_, static_cast<short>(wants_read ? POLLIN : POLLOUT), 0};
    poll(&ready, 1, MillisecondsUntil(deadline));
  }
  return bytes.empty();
}

void TestClient::Send(std::string_view bytes) {
  if (!Send(bytes, Clock::now() + kPatience)) throw std::runtime_error("send failed");
}

void TestClient::SendPacket(PacketType type, const std::optional<std::string>& payload) {
  Packet packet;
  packet.Type = type;
  packet.Payload = payload;
  Send(EncodeFrame(packet));
}

void TestClient::SendLogin(const std::string& user, const std::string& token) {
  Send(LoginFrame(user, token));
}

std::optional<std::string> TestClient::TryLogin(Clock::time_point deadline) {
  if (!Send(LoginFrame(), deadline)) return std::nullopt;
  const std::optional<Packet> reply = WaitFor(PacketType::AuthResponse, deadline);
  if (!reply) return std::nullopt;
  const std::optional<AuthResponsePacket> response = reply->GetData<AuthResponsePacket>();
  if (!response) return std::nullopt;
  return response->Ticket;
}

std::string TestClient::Login() {
  std::optional<std::string> ticket = TryLogin(Clock::now() + kPatience);
  if (!ticket) throw std::runtime_error("login failed");
  return *ticket;
}

void TestClient::RequestUpdate() { Send(SnapshotRequestFrame()); }

void TestClient::SetSwitch(std::int32_t id, bool diverging) { Send(SetSwitchFrame(id, diverging)); }

void TestClient::ShutdownSend() {
  if (tls_) {
    tls_->Shutdown();
  } else {
    shutdown(fd_, SHUT_WR);
  }
}

void TestClient::Abort() {
  if (fd_ < 0) return;
  linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(std::exchange(fd_, -1));
}

bool TestClient::Fill(Clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  if (!tls_ || !tls_->Pending()) {
    const bool wants_write = tls_ && tls_->WantsWrite();
    pollfd ready{fd_, static_cast<short>(wants_write ? POLLOUT : POLLIN), 0};
    if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) return false;
  }
  char chunk[8192];
  const ssize_t count =
      tls_ ? tls_->Read(chunk, sizeof(chunk)) : recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
  if (count > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(count));
    return true;
  }
  if (count == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
  return false;
}

std::optional<std::string> TestClient::ReadLineBefore(Clock::time_point deadline) {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (closed_ || fd_ < 0 || Clock::now() >= deadline) return std::nullopt;
    Fill(deadline);
  }
}

std::optional<std::string> TestClient::ReadLine(std::chrono::milliseconds timeout) {
  return ReadLineBefore(Clock::now() + timeout);
}

std::optional<Packet> TestClient::ReadPacketBefore(Clock::time_point deadline) {
  const std::optional<std::string> line = ReadLineBefore(deadline);
  if (!line) return std::nullopt;
  std::optional<Packet> packet = DecodePacket(*line);
  if (packet && packet->Type == PacketType::Flag) {
    ++flags_seen_;
    last_flag_ = packet->GetData<FlagPacket>();
  }
  return packet;
}

std::optional<Packet> TestClient::ReadPacket(std::chrono::milliseconds timeout) {
  return ReadPacketBefore(Clock::now() + timeout);
}

std::optional<Packet> TestClient::WaitFor(PacketType wanted, Clock::time_point deadline) {
  for (;;) {
    std::optional<Packet> packet = ReadPacketBefore(deadline);
    if (!packet || packet->Type == wanted) return packet;
  }
}

ClientGameStateUpdate TestClient::Snapshot() {
  RequestUpdate();
  const std::optional<Packet> packet = WaitFor(PacketType::StateUpdate, Clock::now() + kPatience);
  if (!packet) throw std::runtime_error("no snapshot arrived");
  return packet->GetData<ClientGameStateUpdate>().value();
}

bool TestClient::PollSnapshots(const std::function<bool(const ClientGameStateUpdate&)>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (done(Snapshot())) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout, std::string* unexpected) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_ && fd_ >= 0 && Clock::now() < deadline) Fill(deadline);
  if (unexpected) *unexpected = buffer_;
  return closed_ && buffer_.empty();
}

std::optional<TestClient> ConnectAndLogin(std::uint16_t port, std::uint8_t source_host,
                                          Clock::time_point deadline) {
  const auto patience =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (patience.count() <= 0) return std::nullopt;
  std::optional<TestClient> client = TestClient::TryConnect(port, source_host, patience);
  if (!client || !client->TryLogin(deadline)) return std::nullopt;
  return client;
}

}  // namespace keldane::harness
