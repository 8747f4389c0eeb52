#pragma once

#include <span>
#include <string>
#include <variant>

#include "config/settings.h"

namespace keldane {

// Every environment variable the server reads, each one row: its name,
// default, floor, when it is read, and what it means, which is the text the
// README shows. The README's configuration table is checked against
// SettingsTable(), so the two cannot drift apart.
namespace settings {

inline constexpr IntSetting kPort{
    .name = "PORT",
    .fallback = 1337,
    .read = ReadAt::kStartUp,
    .meaning = "TCP port, on every IPv4 interface; outside 0 to 65535, or in use, start-up fails"};
inline constexpr TextSetting kListenAddress{
    .name = "LISTEN_ADDRESS",
    .unset = "unset: every IPv4 interface",
    .read = ReadAt::kStartUp,
    .meaning =
        "the one address the listener binds, IPv4 or IPv6 (`127.0.0.1`, `::1`); `::` is "
        "every interface of both; not an address, or not one of this host, start-up fails"};
inline constexpr IntSetting kReusePort{
    .name = "REUSE_PORT",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "1 (any non-zero value): the listener sets SO_REUSEPORT, so a new server can bind "
        "the port while this one drains"};
// A token that is not 11 characters refuses every login, as an unset one does.
inline constexpr TextSetting kAccessUser{
    .name = "ACCESS_USER",
    .unset = "none: every login refused",
    .read = ReadAt::kEveryLogin,
    .meaning = "operator user name a login must present, compared exactly"};
inline constexpr TextSetting kAccessToken{
    .name = "ACCESS_TOKEN",
    .unset = "none: every login refused",
    .read = ReadAt::kEveryLogin,
    .meaning = "operator access token, exactly 11 characters"};
inline constexpr IntSetting kTickRate{.name = "TICK_RATE",
                                      .fallback = 20,
                                      .floor = 1,
                                      .read = ReadAt::kSessionStart,
                                      .meaning = "physics ticks per second of a session"};
inline constexpr IntSetting kInactiveTimeout{
    .name = "INACTIVE_TIMEOUT",
    .fallback = 300,
    .read = ReadAt::kSessionStart,
    .meaning = "seconds without a decodable line before a session is closed"};
inline constexpr IntSetting kSwitchDelay{
    .name = "SWITCH_DELAY",
    .fallback = 200,
    .read = ReadAt::kEverySwitchRequest,
    .meaning = "simulated hardware delay of a switch change, in ms; negative means 0"};
inline constexpr TextSetting kFlag{
    .name = "FLAG",
    .fallback = "demo_prize{abc}",
    .read = ReadAt::kEveryFlagPacket,
    .meaning = "text of the flag packet; set to the empty text it is empty"};
inline constexpr TextSetting kNoColor{
    .name = "NO_COLOR",
    .read = ReadAt::kFirstLogLine,
    .meaning = "set to a non-empty value: no colour in the log even on a terminal"};
inline constexpr IntSetting kLogBurst{
    .name = "LOG_BURST",
    .fallback = 100,
    .floor = 1,
    .read = ReadAt::kFirstLogLine,
    .meaning = "lines one source (an address before login, a session after) may log in a second"};
inline constexpr IntSetting kLogQueueLines{
    .name = "LOG_QUEUE_LINES",
    .fallback = 65536,
    .floor = 1,
    .read = ReadAt::kFirstLogLine,
    .meaning = "log lines waiting for standard output; past it lines are dropped and counted"};
inline constexpr IntSetting kLoginTimeout{
    .name = "LOGIN_TIMEOUT",
    .fallback = 10,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning = "seconds a new connection has to deliver its login line; then it is closed quietly"};
inline constexpr IntSetting kMaxPendingPerAddress{
    .name = "MAX_PENDING_PER_ADDRESS",
    .fallback = 256,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning =
        "connections of one address that may wait for their login at once; a further one "
        "is closed at once"};
inline constexpr IntSetting kMaxConnections{
    .name = "MAX_CONNECTIONS",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning = "connections open at once; 0 means as many as the descriptor limit leaves room for"};
// 256 sessions of one address: more than a classroom behind one NAT needs,
// and one address alone cannot fill the budget.
inline constexpr IntSetting kMaxSessionsPerAddress{
    .name = "MAX_SESSIONS_PER_ADDRESS",
    .fallback = 256,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "sessions of one address at once; a login past it is refused; 0 means no limit; "
        "raise it where many players share one address (a large NAT)"};
inline constexpr IntSetting kRequestRate{
    .name = "REQUEST_RATE",
    .fallback = 200,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning =
        "lines a second a session's request loop reads, after a burst, a line counting "
        "once per KiB begun; past it the server reads later"};
inline constexpr IntSetting kRequestBurst{
    .name = "REQUEST_BURST",
    .fallback = 300,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning = "lines a session may send at once before the rate applies"};
inline constexpr IntSetting kMaxPendingChanges{
    .name = "MAX_PENDING_CHANGES",
    .fallback = 256,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning =
        "switch changes of one session waiting for their delay; a request past it is "
        "denied"};
inline constexpr IntSetting kWriteTimeout{
    .name = "WRITE_TIMEOUT",
    .fallback = 30,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning =
        "seconds a frame may take to go out; then the connection ends as on a failed "
        "write"};
inline constexpr IntSetting kSendBufferBytes{
    .name = "SEND_BUFFER_BYTES",
    .fallback = 65536,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning = "kernel send buffer of a connection (Linux books twice this)"};
inline constexpr IntSetting kReceiveBufferBytes{
    .name = "RECEIVE_BUFFER_BYTES",
    .fallback = 65536,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning = "kernel receive buffer of a connection (Linux books twice this)"};
inline constexpr IntSetting kDrainTimeout{
    .name = "DRAIN_TIMEOUT",
    .fallback = 25,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "seconds a drain (on SIGTERM or SIGINT) serves the connections it has before it "
        "closes them"};
inline constexpr IntSetting kWorkers{
    .name = "WORKERS",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "the most worker threads serving the connections; 0 means one per CPU the process "
        "may use (its affinity, within its cgroup's CPU quota), and more count as that many; "
        "each worker wakes every millisecond while its sessions tick, so new connections go "
        "to as few workers as the work needs, nine tenths busy each at most"};
inline constexpr TextSetting kProxyProtocolFrom{
    .name = "PROXY_PROTOCOL_FROM",
    .unset = "unset: none",
    .read = ReadAt::kStartUp,
    .meaning =
        "trusted proxies, comma-separated IPv4 and IPv6 addresses and CIDR blocks "
        "(`10.0.0.0/8`, `fd00::/8`): their connections must begin with a PROXY header (v1 "
        "or v2), and the client it names counts as the peer; a bad value stops start-up"};
// The prefix lengths count addresses as OpenSSH's PerSourceNetBlockSize does.
inline constexpr IntSetting kNetBlockIpv4{
    .name = "NET_BLOCK_IPV4",
    .fallback = 32,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "prefix length by which every per-address limit counts IPv4 addresses (24: a /24 "
        "is one source); above 32 counts as 32"};
inline constexpr IntSetting kNetBlockIpv6{
    .name = "NET_BLOCK_IPV6",
    .fallback = 128,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning = "the same for IPv6 addresses (64: a /64 is one source); above 128 counts as 128"};
inline constexpr IntSetting kMetricsPort{
    .name = "METRICS_PORT",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "TCP port of the HTTP endpoint serving `/metrics`, `/healthz` and `/readyz`; 0 "
        "means off; above 65535, or in use, start-up fails"};
inline constexpr TextSetting kMetricsAddress{
    .name = "METRICS_ADDRESS",
    .fallback = "127.0.0.1",
    .read = ReadAt::kStartUp,
    .meaning =
        "address the metrics endpoint listens on, IPv4 or IPv6; not an address, start-up "
        "fails"};
inline constexpr IntSetting kTlsPort{
    .name = "TLS_PORT",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "TCP port of a second listener, on the game port's address, that speaks the same "
        "protocol inside TLS 1.2 or 1.3; 0 means off; set (or `WEB_TLS_PORT` set), it "
        "needs `TLS_CERT_FILE` and `TLS_KEY_FILE`; above 65535, or in use, start-up fails"};
inline constexpr TextSetting kTlsCertFile{
    .name = "TLS_CERT_FILE",
    .read = ReadAt::kStartUpAndSighup,
    .meaning =
        "PEM file of the TLS listener's certificate, then any intermediates; on SIGHUP it "
        "and the key are read again for new connections, and a pair that fails to load "
        "keeps the one before"};
inline constexpr TextSetting kTlsKeyFile{
    .name = "TLS_KEY_FILE",
    .read = ReadAt::kStartUpAndSighup,
    .meaning =
        "PEM file of that certificate's private key; missing, unreadable or not matching, "
        "start-up fails; readable by its group or others, a WARN line says so"};
inline constexpr IntSetting kTlsHandshakeRate{
    .name = "TLS_HANDSHAKE_RATE",
    .fallback = 32,
    .floor = 1,
    .read = ReadAt::kStartUp,
    .meaning =
        "TLS handshakes one source (an address, or its block: `NET_BLOCK_IPV4`) may begin "
        "in a second; a connection past it is closed before its handshake"};
inline constexpr IntSetting kWebPort{
    .name = "WEB_PORT",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "TCP port, on the game port's address, of the web listener: HTTP/1.1 serving the "
        "map's page at `/` and sessions over WebSocket at `/ws`; 0 means off; above 65535, "
        "or in use, start-up fails"};
inline constexpr IntSetting kWebTlsPort{
    .name = "WEB_TLS_PORT",
    .fallback = 0,
    .floor = 0,
    .read = ReadAt::kStartUp,
    .meaning =
        "the same inside TLS (https and wss), with `TLS_CERT_FILE` and `TLS_KEY_FILE`; 0 "
        "means off"};
inline constexpr TextSetting kWebOrigins{
    .name = "WEB_ORIGINS",
    .unset = "unset: the page's own",
    .read = ReadAt::kStartUp,
    .meaning =
        "origins whose pages may open a WebSocket session, comma-separated "
        "(`https://play.example.org, http://localhost:8080`); unset, only a page from the "
        "web port itself; a request from another origin gets 403; a bad value stops "
        "start-up"};

// Every row, in the order the README lists them.
inline constexpr std::variant<const IntSetting*, const TextSetting*> kAll[] = {
    &kPort,
    &kListenAddress,
    &kReusePort,
    &kAccessUser,
    &kAccessToken,
    &kTickRate,
    &kInactiveTimeout,
    &kSwitchDelay,
    &kFlag,
    &kNoColor,
    &kLogBurst,
    &kLogQueueLines,
    &kLoginTimeout,
    &kMaxPendingPerAddress,
    &kMaxConnections,
    &kMaxSessionsPerAddress,
    &kRequestRate,
    &kRequestBurst,
    &kMaxPendingChanges,
    &kWriteTimeout,
    &kSendBufferBytes,
    &kReceiveBufferBytes,
    &kDrainTimeout,
    &kWorkers,
    &kProxyProtocolFrom,
    &kNetBlockIpv4,
    &kNetBlockIpv6,
    &kMetricsPort,
    &kMetricsAddress,
    &kTlsPort,
    &kTlsCertFile,
    &kTlsKeyFile,
    &kTlsHandshakeRate,
    &kWebPort,
    &kWebTlsPort,
    &kWebOrigins,
};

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
