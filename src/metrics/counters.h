#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace keldane {

// A count that only grows, kept on a cache line of its own so that workers
// counting different things do not slow each other. Adding is one relaxed
// atomic add: no lock, no order with anything else.
//
// Safe from any thread.
class alignas(64) Counter {
 public:
  void Add(std::uint64_t count = 1) { value_.fetch_add(count, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A level that goes up and down, like Counter otherwise.
//
// Safe from any thread.
class alignas(64) Gauge {
 public:
  void Add(std::int64_t delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// A tick pass that runs this long or longer after it was due counts as
// late: a fifth of a pass's pause at the default tick rate.
inline constexpr std::chrono::milliseconds kTickLateAfter{10};

// What the server counts of the connections of one transport.
//
// Every member is safe from any thread.
struct TransportCounters {
  // Connections accepted, and sessions their logins opened.
  Counter connections_accepted;
  Counter sessions_opened;
};

// What the server counts of its work, for whoever scrapes its metrics. Each
// member is counted where the event happens and read only by the scrape;
// counting never logs or sends anything.
//
// Process-wide (ServerMetrics() below); every member is safe from any thread.
struct ServerCounters {
  // Logged-in sessions now, and connections waiting for their login line.
  Gauge sessions;
  Gauge connections_pending;

  // Login lines judged: a session opened; the credentials failed; the
  // credentials passed but the address had as many sessions as allowed, or
  // the budget had no room for another session.
  Counter logins_accepted;
  Counter logins_invalid_credentials;
  Counter logins_refused;

  // Connections closed as soon as they were accepted: their address had as
  // many connections waiting to log in as allowed; every connection the
  // budget allows was a session.
  Counter connections_refused_pending_per_address;
  Counter connections_refused_full;
  // Connections waiting to log in that gave way to a newcomer.
  Counter connections_evicted;
  // Connections closed because their login line did not come in time.
  Counter login_timeouts;

  // Request lines that decoded, by type: snapshot requests, switch requests,
  // and everything else (the JSON null and ignored types).
  Counter requests_snapshot;
  Counter requests_switch;
  Counter requests_other;

  // Sessions that ended: the client closed, reset or sent a line that ends
  // the session; the idle time-out closed it; it did not take a frame within
  // the write time-out; the drain closed it; it was the longest idle of the
  // address with the most sessions, closed to make room for a login; its
  // tick pass failed.
  Counter sessions_ended_client;
  Counter sessions_ended_idle_timeout;
  Counter sessions_ended_write_timeout;
  Counter sessions_ended_drain;
  Counter sessions_ended_evicted;
  Counter sessions_ended_tick_failure;

  // Switch changes written into the interlocking's committed table, and
  // those the interlocking denied (its rules, or too many waiting).
  Counter switch_changes_committed;
  Counter switch_changes_denied;

  // Flag packets broadcast after a collision, one per session.
  Counter flags_sent;

  // Log lines dropped because the queue was full, and held back by the
  // per-source rate limit.
  Counter log_lines_dropped;
  Counter log_lines_suppressed;

  // Tick passes run, and those that ran late, kTickLateAfter or more after
  // they were due.
  Counter tick_passes;
  Counter tick_passes_late;
  // Tick passes that threw, each closing its session.
  Counter tick_failures;

  // Connections closed because a frame took longer than WRITE_TIMEOUT.
  Counter write_timeouts;

  // By transport: the game port's plain TCP, TLS, and the web port's
  // WebSocket, plain and inside TLS.
  TransportCounters tcp;
  TransportCounters tls;
  TransportCounters ws;
  TransportCounters wss;

  // TLS handshakes: completed; failed (the client spoke no TLS, or spoke it
  // wrong, or its certificate check failed); not begun, because the source
  // had begun as many as it may in the second.
  Counter tls_handshakes_completed;
  Counter tls_handshakes_failed;
  Counter tls_handshakes_refused;
  // Reloads of the TLS certificate and key (on SIGHUP): done, and failed,
  // the pair loaded before kept.
  Counter tls_reloads;
  Counter tls_reloads_failed;
};

// The counters of this process, all zero at start.
ServerCounters& ServerMetrics();

}  // namespace keldane
