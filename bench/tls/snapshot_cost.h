#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cpu_placement.h"
#include "round_cost.h"

namespace keldane::bench {

// Server CPU per snapshot request over the plain port and over TLS 1.3, in
// one server.
struct SnapshotCost {
  double idle_rate = 0;  // the server's CPU seconds a second with nothing asked
  RoundCost plain;
  RoundCost tls;

  double Ratio() const { return tls.MicrosecondsPerRequest() / plain.MicrosecondsPerRequest(); }
};

// Starts a server (TlsServer, EC P-256 certificate) on `server_cpus` and
// opens `sessions` sessions on each of its ports (TLS 1.3 on the TLS port),
// on `threads` threads, the TLS clients offering `groups`. Takes the server's idle rate over
// `idle`, then runs `rounds` rounds on each port, taking turns: a round sends one snapshot request
// on every session of the port, then reads one answer on each. Throws std::runtime_error when a
// request is not answered, or the server logs a warning or an error.
SnapshotCost MeasureSnapshotCost(std::size_t sessions, int rounds, std::chrono::seconds idle,
                                 const CpuList& server_cpus, const std::string& groups,
                                 std::size_t threads);

}  // namespace keldane::bench
