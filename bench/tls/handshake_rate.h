#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tls_server.h"

namespace keldane::bench {

// Full TLS handshakes made against a server over some time, and the
// server's CPU meanwhile.
struct HandshakeRate {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  double wall_seconds = 0;
  double server_cpu_seconds = 0;
  std::string group;  // the key exchange of one of them ("X25519")

  HandshakeRate& operator+=(const HandshakeRate& other);
  double PerSecond() const { return static_cast<double>(completed) / wall_seconds; }
  double PerServerCpuSecond() const { return static_cast<double>(completed) / server_cpu_seconds; }
  // The server's CPU seconds a second: near 1 when its one core was busy.
  double ServerLoad() const { return server_cpu_seconds / wall_seconds; }
};

// Handshakes on the TLS port by `route` (kTls13 or kTls12) for `duration`
// from `clients` client processes (children of this one: OpenSSL 3.0's
// locks make threads of one process wait on each other as they read the
// server's certificate), each from a source address and with a client
// context of its own, one handshake at a time: a new connection, a full
// handshake (one that resumed a session counts as failed), then
// close_notify and the server's close awaited. The handshakes under way
// when the time is up are finished and counted; the wall time and the
// server's CPU (to the nanosecond) run until the last is done. Call it
// from the main thread.
HandshakeRate MeasureHandshakes(const TlsServer& server, Route route, int clients,
                                std::chrono::milliseconds duration);

}  // namespace keldane::bench
