#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace keldane {

// Every environment variable the server reads, described once: the readers
// below carry each one's name, default and floor, and SettingsTable() adds
// what it means and when it is read. The README's configuration table is
// checked against SettingsTable(), so the two cannot drift apart.
namespace settings {

// The listener's TCP port. Outside 0 to 65535 stops start-up.
inline constexpr IntSetting kPort{"PORT", 1337};
// The one address the listener binds, IPv4 or IPv6 ("::": both). Unset:
// every IPv4 interface. Not an address stops start-up.
inline constexpr TextSetting kListenAddress{"LISTEN_ADDRESS"};
// Non-zero: the listener shares its port with other servers (SO_REUSEPORT).
inline constexpr IntSetting kReusePort{"REUSE_PORT", 0, 0};
// The operator's credentials. Unset (or a token that is not 11 characters)
// refuses every login.
inline constexpr TextSetting kAccessUser{"ACCESS_USER"};
inline constexpr TextSetting kAccessToken{"ACCESS_TOKEN"};
// A session's physics ticks per second.
inline constexpr IntSetting kTickRate{"TICK_RATE", 20, 1};
// Seconds without a decodable line before a session is closed.
inline constexpr IntSetting kInactiveTimeout{"INACTIVE_TIMEOUT", 300};
// The simulated hardware delay of a switch change, in milliseconds.
inline constexpr IntSetting kSwitchDelay{"SWITCH_DELAY", 200};
// The text of the flag packet; its default applies only when it is unset.
inline constexpr TextSetting kFlag{"FLAG"};
inline constexpr std::string_view kDefaultFlag = "demo_prize{abc}";
// Set to a non-empty value: no colour in the log.
inline constexpr TextSetting kNoColor{"NO_COLOR"};
// The log's per-source burst and its queue.
inline constexpr IntSetting kLogBurst{"LOG_BURST", 100, 1};
inline constexpr IntSetting kLogQueueLines{"LOG_QUEUE_LINES", 65536, 1};
// The limits on connections and sessions.
inline constexpr IntSetting kLoginTimeout{"LOGIN_TIMEOUT", 10, 1};
inline constexpr IntSetting kMaxPendingPerAddress{"MAX_PENDING_PER_ADDRESS", 256, 1};
inline constexpr IntSetting kMaxConnections{"MAX_CONNECTIONS", 0, 0};
// 256 sessions of one address: more than a classroom behind one NAT needs,
// and one address alone cannot fill the budget; 0 for no cap.
inline constexpr IntSetting kMaxSessionsPerAddress{"MAX_SESSIONS_PER_ADDRESS", 256, 0};
inline constexpr IntSetting kRequestRate{"REQUEST_RATE", 200, 1};
inline constexpr IntSetting kRequestBurst{"REQUEST_BURST", 300, 1};
inline constexpr IntSetting kMaxPendingChanges{"MAX_PENDING_CHANGES", 256, 1};
inline constexpr IntSetting kWriteTimeout{"WRITE_TIMEOUT", 30, 1};
inline constexpr IntSetting kSendBufferBytes{"SEND_BUFFER_BYTES", 65536, 1};
inline constexpr IntSetting kReceiveBufferBytes{"RECEIVE_BUFFER_BYTES", 65536, 1};
// Seconds a drain serves the connections it has before it closes them.
inline constexpr IntSetting kDrainTimeout{"DRAIN_TIMEOUT", 25, 0};
// The worker threads that serve connections; 0: one per usable CPU.
inline constexpr IntSetting kWorkers{"WORKERS", 0, 0};
// The trusted proxies, whose connections begin with a PROXY header: IPv4
// and IPv6 addresses and CIDR blocks, comma-separated. Unset or empty: none.
inline constexpr TextSetting kProxyProtocolFrom{"PROXY_PROTOCOL_FROM"};
// The prefix lengths by which the per-address limits count addresses, as
// OpenSSH's PerSourceNetBlockSize: 32 and 128 count each address alone.
inline constexpr IntSetting kNetBlockIpv4{"NET_BLOCK_IPV4", 32, 0};
inline constexpr IntSetting kNetBlockIpv6{"NET_BLOCK_IPV6", 128, 0};
// The HTTP endpoint of metrics and health: off while the port is 0 (or
// unset); above 65535 stops start-up.
inline constexpr IntSetting kMetricsPort{"METRICS_PORT", 0, 0};
inline constexpr TextSetting kMetricsAddress{"METRICS_ADDRESS"};
inline constexpr std::string_view kDefaultMetricsAddress = "127.0.0.1";
// The TLS listener: off while the port is 0 (or unset); set, it needs the
// certificate chain and key files, read again on SIGHUP.
inline constexpr IntSetting kTlsPort{"TLS_PORT", 0, 0};
inline constexpr TextSetting kTlsCertFile{"TLS_CERT_FILE"};
inline constexpr TextSetting kTlsKeyFile{"TLS_KEY_FILE"};
// TLS handshakes one source may begin in a second.
inline constexpr IntSetting kTlsHandshakeRate{"TLS_HANDSHAKE_RATE", 32, 1};
// The web port (the page, and sessions over WebSocket), plain and inside
// TLS: off while 0 (or unset). The origins whose pages may open a session;
// unset, only the page's own.
inline constexpr IntSetting kWebPort{"WEB_PORT", 0, 0};
inline constexpr IntSetting kWebTlsPort{"WEB_TLS_PORT", 0, 0};
inline constexpr TextSetting kWebOrigins{"WEB_ORIGINS"};

}  // namespace settings

// One row of the configuration table, as the README shows it.
struct SettingRow {
  std::string name;
  std::string fallback;  // the default, or what holds when the variable is unset
  std::string floor;     // the lowest value that counts; below it the default holds
  std::string read;      // when the server reads it
  std::string meaning;
};

// Every setting, in the order the README lists them.
std::span<const SettingRow> SettingsTable();

// The table as Markdown: a header, a separator and one line per row.
std::string SettingsTableMarkdown();

}  // namespace keldane
