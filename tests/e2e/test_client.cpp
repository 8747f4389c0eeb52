/*
 * Implements a line-based test client over one blocking loopback socket. Outgoing packets are
 * turned into frames and pass through Send. Incoming bytes take the path Fill, buffer_, ReadLine,
 * ReadPacket, and whatever follows a line feed stays in buffer_ for the next read. Fill sets
 * closed_ once the connection has ended, and nothing resets it, so a client cannot be reused after
 * that.
 */
#include "e2e/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "e2e/server_process.h"
#include "loopback.h"

namespace keldane::testing {

std::string LoginFrame(const std::string& user, const std::string& token) {
  AuthPacket auth;
  auth.Username = user;
  auth.Password = token;
  return EncodeFrame(Packet::Create(PacketType::Auth, auth));
}

std::string SetSwitchFrame(std::int32_t id, bool diverging) {
  SetSwitchPacket request;
  request.SwitchId = id;
  request.TargetSwitched = diverging;
  return EncodeFrame(Packet::Create(PacketType::SetSwitch, request));
}

TestClient::TestClient(std::uint16_t port, std::uint8_t source_host)
    : fd_(ConnectLoopback(port, source_host)) {
  // A throwing constructor runs no destructor, which is fine here because there is no descriptor
  // to close.
  if (fd_ < 0) throw std::runtime_error("cannot connect to the server");
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

bool TestClient::CanConnect(std::uint16_t port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::uint16_t TestClient::LocalPort() const {
  // The system chose this port when connecting, so it has to be asked for; it comes in network
  // byte order.
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void TestClient::Send(std::string_view bytes) {
  // send may take just part of the bytes, so the rest is offered again until nothing is left.
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test process instead of reaching the throw.
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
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

std::string TestClient::Login() {
  SendLogin(kTestUser, kTestToken);
  // The reply must be the very next packet; any other one arriving first counts as a failed login.
  std::optional<Packet> reply = ReadPacket(kPatience);
  if (!reply || reply->Type != PacketType::AuthResponse) throw std::runtime_error("login failed");
  std::optional<AuthResponsePacket> response = reply->GetData<AuthResponsePacket>();
  if (!response || !response->Ticket) throw std::runtime_error("login reply without ticket");
  return *response->Ticket;
}

void TestClient::RequestUpdate() { SendPacket(PacketType::RequestUpdate, "{}"); }

void TestClient::SetSwitch(std::int32_t id, bool diverging) { Send(SetSwitchFrame(id, diverging)); }

void TestClient::ShutdownSend() { shutdown(fd_, SHUT_WR); }

// Does one poll and one recv of up to 4096 bytes. False means either that nothing came or that the
// connection ended; callers tell the two apart by closed_.
bool TestClient::Fill(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  pollfd poll_fd{fd_, POLLIN, 0};
  if (poll(&poll_fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[4096];
  ssize_t count = recv(fd_, chunk, sizeof(chunk), 0);
  // Zero is the server's orderly close and a negative count an error such as a reset; both are
  // final.
  if (count <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> TestClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the socket, so lines that came earlier are still returned
    // after a close.
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Fill(left)) {
      // A failed Fill need not be the end, since a signal can cut poll short. Also, with 0.4 ms
      // left the count rounds down to 0, and the loop goes round until the deadline has really
      // passed.
      if (closed_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }
}

std::optional<Packet> TestClient::ReadPacket(std::chrono::milliseconds timeout) {
  std::optional<std::string> line = ReadLine(timeout);
  if (!line) return std::nullopt;
  // A line that does not decode gives nullopt as well, just like a timeout.
  std::optional<Packet> packet = DecodePacket(*line);
  // Flags are counted here, so those that Snapshot skips are included, while lines taken with
  // ReadLine are not.
  if (packet && packet->Type == PacketType::Flag) {
    ++flags_seen_;
    last_flag_ = packet->GetData<FlagPacket>();
  }
  return packet;
}

ClientGameStateUpdate TestClient::Snapshot() {
  RequestUpdate();
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The deadline ends the loop even if other packets keep coming.
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<Packet> packet = ReadPacket(kPatience);
    if (!packet) break;
    if (packet->Type == PacketType::StateUpdate) {
      return packet->GetData<ClientGameStateUpdate>().value();
    }
  }
  throw std::runtime_error("no snapshot arrived");
}

bool TestClient::PollSnapshots(const std::function<bool(const ClientGameStateUpdate&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // Snapshot throws when no update arrives, so a silent server ends this with an exception, not
    // with false.
    if (done(Snapshot())) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout, std::string* unexpected) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    Fill(left);
  }
  // This includes lines that arrived before the call and were not read, so read all expected
  // replies first.
  if (unexpected) *unexpected = buffer_;
  return closed_ && buffer_.empty();
}

}  // namespace keldane::testing
