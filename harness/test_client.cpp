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
  // Negative values are raised to 0 because poll would take them as no time limit. The upper bound
  // makes a single poll last at most a second (2,500 ms left gives 1,000), so callers loop and
  // check the clock themselves.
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
  // The descriptor is an int, so this picks the private constructor that adopts it, not the public
  // one that takes a port.
  return TestClient(fd);
}

std::optional<TestClient> TestClient::TryConnectTo(const std::string& address, std::uint16_t port) {
  const int fd = ConnectToLoopbackAddress(address, port);
  if (fd < 0) return std::nullopt;
  return TestClient(fd);
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

TestClient::TestClient(TestClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tls_(std::move(other.tls_)),
      websocket_(other.websocket_),
      raw_(std::move(other.raw_)),
      close_code_(other.close_code_),
      buffer_(std::move(other.buffer_)),
      closed_(other.closed_),
      flags_seen_(other.flags_seen_),
      last_flag_(std::move(other.last_flag_)) {}

TestClient& TestClient::operator=(TestClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
    websocket_ = other.websocket_;
    raw_ = std::move(other.raw_);
    close_code_ = other.close_code_;
    buffer_ = std::move(other.buffer_);
    closed_ = other.closed_;
    flags_seen_ = other.flags_seen_;
    last_flag_ = std::move(other.last_flag_);
  }
  return *this;
}

std::uint16_t TestClient::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is where sockaddr_in and sockaddr_in6 both keep it.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool TestClient::StartTls(const std::string& ca_file, const std::string& server_name,
                          std::string* problem) {
  std::string why;
  tls_ = TlsChannel::Handshake(fd_, ca_file, server_name, Clock::now() + kPatience, why);
  if (problem != nullptr) *problem = why;
  return tls_ != nullptr;
}

bool TestClient::Send(std::string_view bytes, Clock::time_point deadline) {
  if (websocket_) return SendBytes(ClientFrame(0x1, bytes), deadline);
  return SendBytes(bytes, deadline);
}

bool TestClient::SendBytes(std::string_view bytes, Clock::time_point deadline) {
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
  // Lingering switched on with a time of zero makes close discard unsent data and send a reset
  // instead of the normal end of stream.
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
    (websocket_ ? raw_ : buffer_).append(chunk, static_cast<std::size_t>(count));
    if (websocket_) TakeFrames();
    return true;
  }
  if (count == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
  return false;
}

bool TestClient::UpgradeToWebSocket(const std::string& origin, const std::string& path,
                                    std::string* answer) {
  std::string head = "GET " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) head += "Origin: " + origin + "\r\n";
  Send(head + "\r\n");
  const Clock::time_point deadline = Clock::now() + kPatience;
  std::size_t end = std::string::npos;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos && !closed_ &&
         Clock::now() < deadline) {
    Fill(deadline);
  }
  if (end == std::string::npos) {
    if (answer != nullptr) *answer = buffer_;
    return false;
  }
  const std::string response = buffer_.substr(0, end + 4);
  if (answer != nullptr) *answer = response;
  if (!response.starts_with("HTTP/1.1 101 ")) return false;
  websocket_ = true;
  raw_ = buffer_.substr(end + 4);
  buffer_.clear();
  TakeFrames();
  return true;
}

void TestClient::SendRaw(std::string_view bytes) {
  if (!SendBytes(bytes, Clock::now() + kPatience)) throw std::runtime_error("send failed");
}

std::string TestClient::ClientFrame(std::uint8_t opcode, std::string_view payload, bool masked,
                                    std::uint8_t first_bits) {
  std::string frame(1, static_cast<char>(first_bits | opcode));
  const char mask_bit = masked ? '\x80' : '\0';
  if (payload.size() < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(payload.size() >> shift);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>(payload.size() >> shift);
  }
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  if (masked) frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  }
  return frame;
}

void TestClient::TakeFrames() {
  for (;;) {
    if (raw_.size() < 2) return;
    const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(raw_[i]); };
    std::size_t length = byte(1) & 0x7F;
    std::size_t header = 2;
    if (length == 126 || length == 127) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (raw_.size() < 2 + bytes) return;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | byte(2 + i);
      header += bytes;
    }
    if (raw_.size() < header + length) return;
    const std::uint8_t opcode = byte(0) & 0x0F;
    const std::string payload = raw_.substr(header, length);
    raw_.erase(0, header + length);
    if (opcode == 0x1 || opcode == 0x0) buffer_ += payload;
    if (opcode == 0x8) {
      close_code_ = payload.size() >= 2
                        ? static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 |
                                                     static_cast<std::uint8_t>(payload[1]))
                        : 1005;
    }
  }
}

std::optional<std::string> TestClient::ReadLineBefore(Clock::time_point deadline) {
  for (;;) {
    // The buffer is searched before closed_ and the clock, so complete lines already received are
    // still handed out after a close or a passed deadline. With "a\nb" buffered, a is returned and
    // b stays until its line feed comes.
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
  // Counted here, where every packet read passes, so flag packets that WaitFor skips are noted
  // too.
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
  // The answer is known by its type alone, so a StateUpdate that was already waiting to be read is
  // returned first.
  const std::optional<Packet> packet = WaitFor(PacketType::StateUpdate, Clock::now() + kPatience);
  if (!packet) throw std::runtime_error("no snapshot arrived");
  return packet->GetData<ClientGameStateUpdate>().value();
}

bool TestClient::PollSnapshots(const std::function<bool(const ClientGameStateUpdate&)>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    // Snapshot throws when no answer comes, so a false result means that snapshots arrived but
    // none satisfied `done`.
    if (done(Snapshot())) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Bytes received earlier but not yet read as lines count as unexpected too, so read the expected
// lines before calling this. Reading goes on after unexpected bytes, until the close or the
// deadline, and `unexpected` is filled in whatever the result.
bool TestClient::WaitForClose(std::chrono::milliseconds timeout, std::string* unexpected) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_ && fd_ >= 0 && Clock::now() < deadline) Fill(deadline);
  if (unexpected) *unexpected = buffer_;
  return closed_ && buffer_.empty();
}

std::optional<TestClient> ConnectAndLogin(std::uint16_t port, std::uint8_t source_host,
                                          Clock::time_point deadline, bool websocket) {
  const auto patience =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (patience.count() <= 0) return std::nullopt;
  std::optional<TestClient> client = TestClient::TryConnect(port, source_host, patience);
  if (!client || (websocket && !client->UpgradeToWebSocket()) || !client->TryLogin(deadline)) {
    return std::nullopt;
  }
  return client;
}

}  // namespace keldane::harness
