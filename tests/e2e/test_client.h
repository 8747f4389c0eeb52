#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/packet.h"
#include "protocol/records.h"

namespace keldane::testing {

// The frame of a login line with these credentials.
std::string LoginFrame(const std::string& user, const std::string& token);
// The frame of a switch request.
std::string SetSwitchFrame(std::int32_t id, bool diverging);

// A plain TCP client of the server on the loopback interface. Every read
// waits at most the given time.
class TestClient {
 public:
  // Connects from 127.0.0.`source_host`.
  explicit TestClient(std::uint16_t port, std::uint8_t source_host = 1);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  static bool CanConnect(std::uint16_t port);

  // The client's own port, as the server sees it.
  std::uint16_t LocalPort() const;

  void Send(std::string_view bytes);
  void SendPacket(PacketType type, const std::optional<std::string>& payload);
  // Sends a login line with the given credentials.
  void SendLogin(const std::string& user, const std::string& token);
  // Logs in with the test credentials and returns the session id.
  std::string Login();
  void RequestUpdate();
  void SetSwitch(std::int32_t id, bool diverging);
  // Closes the sending side only.
  void ShutdownSend();

  // The next line, without its line feed; nullopt when the server closed the
  // connection or nothing came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The next line decoded as an envelope (nullopt as for ReadLine).
  std::optional<Packet> ReadPacket(std::chrono::milliseconds timeout);
  // Asks for a snapshot and returns the next StateUpdate, skipping any other
  // packet (a flag packet can arrive in between).
  ClientGameStateUpdate Snapshot();
  // Asks for snapshots, a few milliseconds apart, until one satisfies `done`;
  // false when none does within the patience.
  bool PollSnapshots(const std::function<bool(const ClientGameStateUpdate&)>& done);
  // True when the server closes the connection within the time, having sent
  // nothing more (any bytes received are stored in `unexpected`).
  bool WaitForClose(std::chrono::milliseconds timeout, std::string* unexpected = nullptr);
  // Every packet received so far by ReadPacket/Snapshot that was a flag packet.
  int FlagPacketsSeen() const { return flags_seen_; }
  const std::optional<FlagPacket>& LastFlag() const { return last_flag_; }

 private:
  // Reads whatever arrives within the time into buffer_; false on close.
  bool Fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  int flags_seen_ = 0;
  std::optional<FlagPacket> last_flag_;
};

}  // namespace keldane::testing
