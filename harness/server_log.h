#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The server's log lines that the tests and the drivers look for, as the
// server writes them (without colour): whole lines built from their parts,
// and the starts of lines that are matched by prefix or tallied.
namespace keldane::harness {

inline constexpr const char* kWarnLines = "[WARN]";
inline constexpr const char* kErrorLines = "[ERROR]";

// Start-up.
inline constexpr const char* kBanner = "[INFO] Keldane Control Server v3.0";
inline constexpr const char* kListenerStart = "[INFO] PORT: Starting TCP Listener on Port ";
inline std::string ListenerLine(std::string_view port) {
  return kListenerStart + std::string(port) + "...";
}
// The metrics endpoint, at `address_port` ("127.0.0.1:9100").
inline std::string MetricsServingLine(std::string_view address_port) {
  return "[INFO] [Metrics] Serving /metrics, /healthz and /readyz on http://" +
         std::string(address_port);
}
inline constexpr const char* kMetricsError = "[ERROR] [Metrics] ";
// Followed by what makes every login fail.
inline constexpr const char* kNoLoginCanSucceed = "[WARN] [Auth] No login can succeed: ";

// Connections and sessions.
inline constexpr const char* kRefusedConnection = "[WARN] [Server] Refused a connection from ";
inline std::string RefusedPendingLine(std::string_view address, int pending) {
  return kRefusedConnection + std::string(address) + ": " + std::to_string(pending) +
         " of its connections are already waiting to log in.";
}
inline std::string RefusedFullLine(std::string_view address, int sessions) {
  return kRefusedConnection + std::string(address) + ": all " + std::to_string(sessions) +
         " connections are sessions.";
}
inline constexpr const char* kEvictedConnection = "[WARN] [Server] Closed a connection from ";
inline std::string EvictedLine(std::string_view address) {
  return kEvictedConnection + std::string(address) +
         " that was waiting to log in, to make room for a newer one.";
}
inline constexpr const char* kFairShareEvicted =
    "[WARN] [Server] Closed the longest-idle session of ";
inline std::string FairShareEvictedLine(std::string_view address, std::string_view newcomer) {
  return kFairShareEvicted + std::string(address) +
         ", the address with the most sessions, to make room for a login from " +
         std::string(newcomer) + ".";
}
// A connection from a trusted proxy closed for its PROXY header; `problem`
// says why ("it is not a PROXY header").
inline std::string ProxyHeaderFailureLine(std::string_view proxy, std::string_view problem) {
  return kEvictedConnection + std::string(proxy) +
         " that must begin with a PROXY header: " + std::string(problem) + ".";
}
// Followed by the client's address and port.
inline constexpr const char* kInvalidCredentials = "[WARN] [Auth] Invalid credentials from ";
inline constexpr const char* kClientError = "[WARN] [Session] Client Error: ";
inline std::string TooManySessionsLine(std::string_view address) {
  return kClientError + std::string(address) + " already has as many sessions as allowed.";
}
inline constexpr const char* kSessionStarted = "[INFO] [Session] Client started new session: ";
inline std::string SessionStartedLine(std::string_view id) {
  return kSessionStarted + std::string(id);
}
inline constexpr std::string_view kSessionRemovedStart =
    "[INFO] [Session] Client disconnected. Session ";
inline constexpr std::string_view kSessionRemovedEnd = " removed.";
inline std::string SessionRemovedLine(std::string_view id) {
  return std::string(kSessionRemovedStart) + std::string(id) + std::string(kSessionRemovedEnd);
}
inline std::string TimedOutLine(std::string_view id) {
  return "[INFO] [Session] " + std::string(id) +
         " timed out due to inactivity. Closing connection.";
}

// The request loop.
inline constexpr const char* kRequestDenied = "[ERROR] [Session] Request Denied: ";
inline constexpr const char* kNoSwitchRequestLine =
    "[ERROR] [Session] Request Denied: the SetSwitch packet carried no switch request.";
inline std::string TooManyPendingChangesLine(int pending) {
  return kRequestDenied + std::to_string(pending) +
         " switch changes are already waiting for the hardware.";
}

// The interlocking.
inline constexpr const char* kPlcLines = "[INFO] [PLC]";
inline constexpr const char* kReceivedRequest = "[INFO] [PLC] Received Request: Switch ";
inline const char* PositionName(bool diverging) { return diverging ? "DIVERGING" : "STRAIGHT"; }
inline std::string ReceivedRequestLine(std::int32_t id, bool diverging) {
  return kReceivedRequest + std::to_string(id) + " -> " + PositionName(diverging);
}
inline std::string CheckPassedLine(std::int32_t id) {
  return "[INFO] [PLC] Safety Check Passed for Switch " + std::to_string(id) +
         ". Scheduling hardware delay...";
}
inline std::string SchedulingLine(std::int32_t id) {
  return "[INFO] [PLC] Scheduling hardware processing for Switch " + std::to_string(id) + "...";
}
// A commit judged when its delay ended, or (`after_delay`) judged at request
// time.
inline std::string CommittedLine(std::int32_t id, bool diverging, bool after_delay = false) {
  return "[INFO] [PLC] Switch " + std::to_string(id) + " committed to " + PositionName(diverging) +
         (after_delay ? " (after delay)." : ".");
}
inline std::string AlreadyActiveLine(std::int32_t active) {
  return "[INFO] [PLC] Safety Interlock: Single Signal Rule Violation. Switch " +
         std::to_string(active) + " is already Active. Request Denied.";
}
inline std::string TrackOccupiedLine(std::int32_t track) {
  return "[INFO] [PLC] Safety Interlock: Target Track " + std::to_string(track) +
         " is OCCUPIED. Request Denied.";
}

// The drain, on SIGTERM or SIGINT.
inline std::string DrainStartLine(std::string_view signal, int sessions, int timeout_seconds) {
  return "[INFO] [Server] Received " + std::string(signal) +
         ": stopped accepting connections; draining " + std::to_string(sessions) +
         (sessions == 1 ? " session" : " sessions") + " for up to " +
         std::to_string(timeout_seconds) + " s.";
}
// Followed by the number of sessions closed.
inline constexpr const char* kDrainTimeOut = "[INFO] [Server] Drain time-out: closing the ";
inline std::string DrainInterruptedStart(std::string_view signal) {
  return "[INFO] [Server] Received " + std::string(signal) + " during the drain: closing the ";
}
// Followed by the seconds the drain took and "s; exiting.".
inline constexpr const char* kDrainComplete = "[INFO] [Server] Drain complete after ";
// Shown once, when REUSE_PORT is set on a kernel that resets what a closing
// listener has queued.
inline constexpr const char* kQueuedConnectionsReset =
    "[INFO] [Server] REUSE_PORT is set, but net.ipv4.tcp_migrate_req is 0";

// TLS, and the web port.
inline constexpr const char* kTlsListening = "[INFO] [Server] Listening for TLS on port ";
// The web port, plain and inside TLS.
inline constexpr const char* kWebListening =
    "[INFO] [Server] Serving the map's page and sessions over WebSocket on port ";
inline constexpr const char* kWebTlsListening =
    "[INFO] [Server] Serving the map's page and sessions over WebSocket inside TLS on port ";
inline constexpr const char* kCannotStart = "[ERROR] [Server] Cannot start: ";
inline constexpr const char* kKeyReadableByOthers = "[WARN] [Server] TLS_KEY_FILE ";
inline constexpr const char* kTlsHandshakeFailed = "[WARN] [Server] TLS handshake with ";
inline constexpr const char* kTlsReloaded =
    "[INFO] [Server] Reloaded the TLS certificate and key from ";
inline constexpr const char* kTlsReloadFailed =
    "[ERROR] [Server] Cannot reload the TLS certificate: ";
inline std::string TlsHandshakesRefusedLine(std::string_view address, int per_second) {
  return kRefusedConnection + std::string(address) + ": it began more than " +
         std::to_string(per_second) + " TLS handshakes in a second.";
}

// The log's own reports.
inline constexpr const char* kSuppressedLines = "[WARN] [Log] Suppressed ";
inline std::string SuppressedLine(std::uint64_t count, std::string_view source) {
  return kSuppressedLines + std::to_string(count) + " lines from " + std::string(source) + ".";
}
inline constexpr const char* kDroppedLines = "[WARN] [Log] Dropped ";
inline constexpr const char* kDroppedEnd = " lines: standard output could not keep up.";

}  // namespace keldane::harness
