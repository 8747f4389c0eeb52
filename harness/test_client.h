#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "credentials.h"
#include "patience.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "tls_channel.h"

namespace keldane::harness {

// The frames a client sends, each built by the protocol's own encoder: a
// login line with these credentials, a switch request, and a request for a
// snapshot.
std::string LoginFrame(const std::string& user = kTestUser, const std::string& token = kTestToken);
std::string SetSwitchFrame(std::int32_t id, bool diverging);
std::string SnapshotRequestFrame();

// A plain TCP client of the server on the loopback interface, from
// 127.0.0.`source_host`, that reads the server's packets line by line. Every
// wait is bounded. Closed when it goes. Used by one thread at a time;
// movable.
class TestClient {
 public:
  // Connects; throws std::runtime_error when the connection is refused or,
  // with a timeout above zero, not made within it.
  explicit TestClient(std::uint16_t port, std::uint8_t source_host = 1,
                      std::chrono::milliseconds timeout = 0ms);
  // The same, nullopt instead of an exception.
  static std::optional<TestClient> TryConnect(std::uint16_t port, std::uint8_t source_host,
                                              std::chrono::milliseconds timeout);
  // A connection to `address`:`port`, a loopback address in text, IPv4 or
  // IPv6 (see ConnectToLoopbackAddress); nullopt when it is refused.
  static std::optional<TestClient> TryConnectTo(const std::string& address, std::uint16_t port);
  ~TestClient();
  TestClient(TestClient&& other) noexcept;
  TestClient& operator=(TestClient&& other) noexcept;
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Makes the TLS handshake over the connection, verifying the server's
  // certificate against `ca_file` and `server_name`; from then on every
  // send and read goes through TLS. False, with why in `problem` when given,
  // when the handshake fails or does not finish within the patience.
  bool StartTls(const std::string& ca_file, const std::string& server_name = "localhost",
                std::string* problem = nullptr);
  // The TLS channel, once StartTls has made it.
  const TlsChannel* Tls() const { return tls_.get(); }

  // Asks the web port to upgrade the connection to WebSocket at `path`,
  // with `origin` as the page's (none when empty), and reads the answer's
  // head into `answer` when given. True when the answer is 101: from then on
  // each Send is one text message, and what the server's messages carry is
  // read as lines; its close frame ends the input (see CloseCode).
  bool UpgradeToWebSocket(const std::string& origin = "", const std::string& path = "/ws",
                          std::string* answer = nullptr);
  // Sends `bytes` as they are, past the WebSocket framing: for frames a
  // test makes itself.
  void SendRaw(std::string_view bytes);
  // A client's frame: FIN and `opcode` (with `first_bits` for RSV and FIN
  // unset), `payload` masked unless `masked` is false.
  static std::string ClientFrame(std::uint8_t opcode, std::string_view payload, bool masked = true,
                                 std::uint8_t first_bits = 0x80);
  // The code of the server's close frame, once one has come (1005 for none
  // in it).
  std::optional<std::uint16_t> CloseCode() const { return close_code_; }

  // False once Abort has closed the connection.
  bool Open() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The client's own port, as the server sees it.
  std::uint16_t LocalPort() const;

  // Sends all of `bytes` before `deadline`; false when the connection fails
  // or the time runs out.
  bool Send(std::string_view bytes, Clock::time_point deadline);
  // Sends all of `bytes` within the patience; throws std::runtime_error when
  // that fails.
  void Send(std::string_view bytes);
  void SendPacket(PacketType type, const std::optional<std::string>& payload);
  // Sends a login line with the given credentials.
  void SendLogin(const std::string& user, const std::string& token);
  // Logs in with the harness's credentials and returns the session id;
  // nullopt when the login is refused or not answered before `deadline`.
  std::optional<std::string> TryLogin(Clock::time_point deadline);
  // The same within the patience; throws std::runtime_error when it fails.
  std::string Login();
  void RequestUpdate();
  void SetSwitch(std::int32_t id, bool diverging);
  // Closes the sending side only (over TLS: sends close_notify).
  void ShutdownSend();
  // Closes with a reset, so that the server drops whatever it has not read
  // yet rather than work through it.
  void Abort();

  // The next line, without its line feed; nullopt when the server closed the
  // connection or nothing came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The next line decoded as an envelope (nullopt as for ReadLine); a line
  // that is no envelope throws DecodeError.
  std::optional<Packet> ReadPacket(std::chrono::milliseconds timeout);
  // Reads until a packet of type `wanted` arrives, skipping any other, and
  // returns it; nullopt when the connection ends or `deadline` passes first.
  std::optional<Packet> WaitFor(PacketType wanted, Clock::time_point deadline);
  // Asks for a snapshot and returns the next StateUpdate, skipping any other
  // packet (a flag packet can arrive in between); throws std::runtime_error
  // when none comes within the patience.
  ClientGameStateUpdate Snapshot();
  // Asks for snapshots, a few milliseconds apart, until one satisfies `done`;
  // false when none does within the patience.
  bool PollSnapshots(const std::function<bool(const ClientGameStateUpdate&)>& done);
  // True when the server closes the connection within the time, having sent
  // nothing more (any bytes received are stored in `unexpected`).
  bool WaitForClose(std::chrono::milliseconds timeout, std::string* unexpected = nullptr);
  // Every packet received so far that was a flag packet.
  int FlagPacketsSeen() const { return flags_seen_; }
  const std::optional<FlagPacket>& LastFlag() const { return last_flag_; }

 private:
  explicit TestClient(int fd) : fd_(fd) {}
  // Reads whatever arrives before `deadline` into buffer_; false when
  // nothing did (on close, closed_ is set).
  bool Fill(Clock::time_point deadline);
  std::optional<std::string> ReadLineBefore(Clock::time_point deadline);
  std::optional<Packet> ReadPacketBefore(Clock::time_point deadline);

  // Moves the server's whole frames from raw_ into buffer_.
  void TakeFrames();
  // Sends without the WebSocket framing.
  bool SendBytes(std::string_view bytes, Clock::time_point deadline);

  int fd_ = -1;
  std::unique_ptr<TlsChannel> tls_;
  bool websocket_ = false;
  std::string raw_;  // of a WebSocket: bytes not yet whole frames
  std::optional<std::uint16_t> close_code_;
  std::string buffer_;
  bool closed_ = false;
  int flags_seen_ = 0;
  std::optional<FlagPacket> last_flag_;
};

// Connects from 127.0.0.`source_host` and logs in with the harness's
// credentials, over WebSocket to a web port when `websocket`; nullopt when
// that is not done before `deadline`.
std::optional<TestClient> ConnectAndLogin(std::uint16_t port, std::uint8_t source_host,
                                          Clock::time_point deadline, bool websocket = false);

}  // namespace keldane::harness
