#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu_placement.h"
#include "server_process.h"
#include "test_certificates.h"
#include "test_client.h"

namespace keldane::bench {

// How a client reaches the server: the plain port, or the TLS port offering
// TLS 1.3 or at most TLS 1.2.
enum class Route { kPlain, kTls13, kTls12 };

// "plain", "TLS 1.3", "TLS 1.2".
const char* RouteName(Route route);

// The newest version a client by a TLS route offers.
harness::TlsMaxVersion MaxVersion(Route route);

// The release server as a child process with both of its listeners, the
// plain port and the TLS port, on a certificate of `key_type` made for the
// run; one worker (WORKERS=1) on `cpus`; a source's handshakes and
// connections waiting to log in not bounded in practice; sessions that
// never idle out. Killed when the object goes.
class TlsServer {
 public:
  // Starts it and waits until both ports listen; throws std::runtime_error
  // when it does not. The clients of TryConnect offer `client_groups` for
  // the key exchange (TlsOffer::groups).
  TlsServer(harness::TestCertificates::KeyType key_type, const CpuList& cpus,
            std::string client_groups);

  pid_t Pid() const { return process_.Pid(); }
  // WARN and ERROR lines it has logged so far, and the first few of them.
  std::uint64_t Warnings() const;
  std::vector<std::string> FirstWarnings() const;
  // Its VmRSS now, in KiB.
  long RssKib() const;
  // Throws std::runtime_error, saying how it ended, when it has ended.
  void CheckRunning();

  // The TLS context of a client by `route` (the run's CA, its version and
  // the groups); nullopt for the plain port.
  std::optional<harness::TlsClientContext> ClientContext(Route route) const;
  // A connection from 127.0.0.`source_host`: to the TLS port, its full
  // handshake made with `tls`, when that is given, else to the plain port;
  // nullopt when either fails.
  std::optional<harness::TestClient> TryConnect(
      std::uint8_t source_host, const std::optional<harness::TlsClientContext>& tls) const;

 private:
  harness::TestCertificates certificates_;
  std::string client_groups_;
  std::uint16_t port_;
  std::uint16_t tls_port_;
  harness::ServerProcess process_;
};

// `count` sessions by `route`, the clients numbered `first` on (each from
// the source address of its number, SourceHostOf), each logged in and
// answered one snapshot, made on `threads` threads at once. Throws
// std::runtime_error when one fails.
std::vector<harness::TestClient> OpenSessions(const TlsServer& server, Route route,
                                              std::size_t count, std::size_t first,
                                              std::size_t threads);

}  // namespace keldane::bench
