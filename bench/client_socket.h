#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/packet.h"

namespace keldane::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The user and token the attack's server child accepts, and a token it does
// not.
inline constexpr const char* kAttackUser = "attack";
inline constexpr const char* kAttackToken = "attack-t0k1";  // 11 characters
inline constexpr const char* kWrongToken = "wrong-t0ken";

// The frames a client sends.
std::string LoginFrame(const char* token = kAttackToken);
std::string SetSwitchFrame(std::int32_t id, bool diverging);
std::string SnapshotRequestFrame();

// One client connection to the server on 127.0.0.1, from 127.0.0.`host`,
// that reads the server's packets line by line. Closed when it goes. Used by
// one thread.
class ClientSocket {
 public:
  // Connects; Open() is false when the connection was refused or not made
  // within `timeout`.
  ClientSocket(std::uint16_t port, std::uint8_t host, std::chrono::milliseconds timeout);
  ~ClientSocket();
  ClientSocket(ClientSocket&& other) noexcept;
  ClientSocket& operator=(ClientSocket&& other) noexcept;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  bool Open() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sends all of `bytes` before `deadline`; false when the connection fails
  // or the time runs out.
  bool Send(std::string_view bytes, Clock::time_point deadline);

  // Reads until a packet of type `wanted` arrives, skipping any other, and
  // returns it; nullopt when the connection ends or `deadline` passes first.
  std::optional<Packet> WaitFor(PacketType wanted, Clock::time_point deadline);

  // Closes with a reset, so that the server drops whatever it has not read
  // yet rather than work through it.
  void Abort();

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Connects from 127.0.0.`host` and logs in with the attack's credentials;
// nullopt when that is not done before `deadline`.
std::optional<ClientSocket> LogIn(std::uint16_t port, std::uint8_t host,
                                  Clock::time_point deadline);

}  // namespace keldane::bench
