#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace keldane {

// Bounds the TLS handshakes one source may start in a second. A handshake
// costs the server a key exchange and a signature, and a client can ask for
// them as fast as it can connect: in each one-second window a source's
// first `per_second` handshakes go ahead, and the connections past them are
// closed before theirs. Sources are addresses, or the network blocks they
// count in, as in every per-address limit (see SourceBlock).
//
// Time comes in as an argument, so tests drive it by hand. Thread-safe: a
// worker asks it under a mutex held for one map update; the sources whose
// window has ended are forgotten once a window.
class HandshakeLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{1};

  HandshakeLimiter(std::int32_t per_second, int ipv4_block, int ipv6_block);

  // Whether a handshake from `address` at `now` may go ahead; counts it when
  // it may.
  bool Admit(const std::string& address, Clock::time_point now);
  // The most a source may start in a window.
  std::int32_t PerSecond() const { return per_second_; }
  // Sources held now.
  std::size_t SourceCount() const;

 private:
  struct Window {
    Clock::time_point start;
    std::int32_t started = 0;
  };

  const std::int32_t per_second_;
  const int ipv4_block_;
  const int ipv6_block_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Window> sources_;  // guarded by mutex_
  Clock::time_point swept_;                          // guarded by mutex_
};

}  // namespace keldane
