#include "config/settings_table.h"

#include <limits>
#include <vector>

namespace keldane {
namespace {

using namespace settings;

constexpr const char* kAtStartUp = "once, at start-up";
constexpr const char* kAtFirstLogLine = "once, at the first log line";
constexpr const char* kAtSessionStart = "when a session starts";
constexpr const char* kAtStartUpAndSighup = "at start-up and on SIGHUP";

// A row for an integer setting: its default and floor come from the reader.
SettingRow Row(const IntSetting& setting, const char* read, const char* meaning) {
  const bool has_floor = setting.floor != std::numeric_limits<std::int32_t>::min();
  return SettingRow{setting.name, std::to_string(setting.fallback),
                    has_floor ? std::to_string(setting.floor) : "none", read, meaning};
}

// A row for a text setting, which has no floor.
SettingRow Row(const TextSetting& setting, const char* fallback, const char* read,
               const char* meaning) {
  return SettingRow{setting.name, fallback, "-", read, meaning};
}

std::vector<SettingRow> MakeTable() {
  return {
      Row(kPort, kAtStartUp,
          "TCP port, on every IPv4 interface; outside 0 to 65535, or in use, start-up fails"),
      Row(kListenAddress, "unset: every IPv4 interface", kAtStartUp,
          "the one address the listener binds, IPv4 or IPv6 (`127.0.0.1`, `::1`); `::` is every "
          "interface of both; not an address, or not one of this host, start-up fails"),
      Row(kReusePort, kAtStartUp,
          "1 (any non-zero value): the listener sets SO_REUSEPORT, so a new server can bind the "
          "port while this one drains"),
      Row(kAccessUser, "none: every login refused", "at every login",
          "operator user name a login must present, compared exactly"),
      Row(kAccessToken, "none: every login refused", "at every login",
          "operator access token, exactly 11 characters"),
      Row(kTickRate, kAtSessionStart, "physics ticks per second of a session"),
      Row(kInactiveTimeout, kAtSessionStart,
          "seconds without a decodable line before a session is closed"),
      Row(kSwitchDelay, "at every switch request",
          "simulated hardware delay of a switch change, in ms; negative means 0"),
      Row(kFlag, "`demo_prize{abc}`", "whenever a flag packet is built",
          "text of the flag packet; set to the empty text it is empty"),
      Row(kNoColor, "unset", kAtFirstLogLine,
          "set to a non-empty value: no colour in the log even on a terminal"),
      Row(kLogBurst, kAtFirstLogLine,
          "lines one source (an address before login, a session after) may log in a second"),
      Row(kLogQueueLines, kAtFirstLogLine,
          "log lines waiting for standard output; past it lines are dropped and counted"),
      Row(kLoginTimeout, kAtStartUp,
          "seconds a new connection has to deliver its login line; then it is closed quietly"),
      Row(kMaxPendingPerAddress, kAtStartUp,
          "connections of one address that may wait for their login at once; a further one is "
          "closed at once"),
      Row(kMaxConnections, kAtStartUp,
          "connections open at once; 0 means as many as the descriptor limit leaves room for"),
      Row(kMaxSessionsPerAddress, kAtStartUp,
          "sessions of one address at once; a login past it is refused; 0 means no limit; raise "
          "it where many players share one address (a large NAT)"),
      Row(kRequestRate, kAtStartUp,
          "lines a second a session's request loop reads, after a burst, a line counting once "
          "per KiB begun; past it the server reads later"),
      Row(kRequestBurst, kAtStartUp, "lines a session may send at once before the rate applies"),
      Row(kMaxPendingChanges, kAtStartUp,
          "switch changes of one session waiting for their delay; a request past it is denied"),
      Row(kWriteTimeout, kAtStartUp,
          "seconds a frame may take to go out; then the connection ends as on a failed write"),
      Row(kSendBufferBytes, kAtStartUp,
          "kernel send buffer of a connection (Linux books twice this)"),
      Row(kReceiveBufferBytes, kAtStartUp,
          "kernel receive buffer of a connection (Linux books twice this)"),
      Row(kDrainTimeout, kAtStartUp,
          "seconds a drain (on SIGTERM or SIGINT) serves the connections it has before it closes "
          "them"),
      Row(kWorkers, kAtStartUp,
          "worker threads serving the connections; 0 means one per CPU the process may use (its "
          "affinity, within its cgroup's CPU quota), and more count as that many; each worker "
          "wakes every millisecond while its sessions tick, so on a host with many CPUs and "
          "mostly idle sessions fewer cost less"),
      Row(kProxyProtocolFrom, "unset: none", kAtStartUp,
          "trusted proxies, comma-separated IPv4 and IPv6 addresses and CIDR blocks "
          "(`10.0.0.0/8`, `fd00::/8`): "
          "their connections must begin with a PROXY header (v1 or v2), and the client it "
          "names counts as the peer; a bad value stops start-up"),
      Row(kNetBlockIpv4, kAtStartUp,
          "prefix length by which every per-address limit counts IPv4 addresses (24: a /24 is "
          "one source); above 32 counts as 32"),
      Row(kNetBlockIpv6, kAtStartUp,
          "the same for IPv6 addresses (64: a /64 is one source); "
          "above 128 counts as 128"),
      Row(kMetricsPort, kAtStartUp,
          "TCP port of the HTTP endpoint serving `/metrics`, `/healthz` and `/readyz`; 0 means "
          "off; above 65535, or in use, start-up fails"),
      Row(kMetricsAddress, "`127.0.0.1`", kAtStartUp,
          "address the metrics endpoint listens on, IPv4 or IPv6; not an address, start-up "
          "fails"),
      Row(kTlsPort, kAtStartUp,
          "TCP port of a second listener, on the game port's address, that speaks the same protocol "
          "inside TLS 1.2 or 1.3; 0 means off; set (or `WEB_TLS_PORT` set), it needs "
          "`TLS_CERT_FILE` and `TLS_KEY_FILE`; above 65535, or in use, start-up fails"),
      Row(kTlsCertFile, "unset", kAtStartUpAndSighup,
          "PEM file of the TLS listener's certificate, then any intermediates; on SIGHUP it and "
          "the key are read again for new connections, and a pair that fails to load keeps the "
          "one before"),
      Row(kTlsKeyFile, "unset", kAtStartUpAndSighup,
          "PEM file of that certificate's private key; missing, unreadable or not matching, "
          "start-up fails; readable by its group or others, a WARN line says so"),
      Row(kTlsHandshakeRate, kAtStartUp,
          "TLS handshakes one source (an address, or its block: `NET_BLOCK_IPV4`) may begin in "
          "a second; a connection past it is closed before its handshake"),
      Row(kWebPort, kAtStartUp,
          "TCP port, on the game port's address, of the web listener: HTTP/1.1 serving the map's "
          "page at `/` and sessions over WebSocket at `/ws`; 0 means off; above 65535, or in "
          "use, start-up fails"),
      Row(kWebTlsPort, kAtStartUp,
          "the same inside TLS (https and wss), with `TLS_CERT_FILE` and `TLS_KEY_FILE`; 0 "
          "means off"),
      Row(kWebOrigins, "unset: the page's own", kAtStartUp,
          "origins whose pages may open a WebSocket session, comma-separated "
          "(`https://play.example.org, http://localhost:8080`); unset, only a page from the "
          "web port itself; a request from another origin gets 403; a bad value stops start-up"),
  };
}

}  // namespace

std::span<const SettingRow> SettingsTable() {
  static const std::vector<SettingRow> table = MakeTable();
  return table;
}

std::string SettingsTableMarkdown() {
  std::string text =
      "| Variable | Default | Floor | Read | Meaning |\n"
      "|---|---|---|---|---|\n";
  for (const SettingRow& row : SettingsTable()) {
    text += "| `" + row.name + "` | " + row.fallback + " | " + row.floor + " | " + row.read +
            " | " + row.meaning + " |\n";
  }
  return text;
}

}  // namespace keldane
