#include "tls_server.h"

#include <stdexcept>
#include <utility>

#include "loopback.h"
#include "on_threads.h"
#include "process_stats.h"
#include "server_log.h"
#include "source_address.h"

namespace keldane::bench {
namespace {

harness::ServerProcess::Options ServerOptions(const harness::TestCertificates& certificates,
                                              std::uint16_t port, std::uint16_t tls_port,
                                              const CpuList& cpus) {
  return {.environment = harness::TestEnvironment(
              port, harness::TlsSettings(certificates, tls_port,
                                         {{"WORKERS", "1"},
                                          {"INACTIVE_TIMEOUT", "86400"},
                                          {"TLS_HANDSHAKE_RATE", "1000000"},
                                          {"MAX_PENDING_PER_ADDRESS", "100000"}})),
          .listening_port = port,
          .keep_lines = false,
          .tallied = {harness::kWarnLines, harness::kErrorLines, harness::kTlsListening},
          .cpus = cpus};
}

}  // namespace

const char* RouteName(Route route) {
  switch (route) {
    case Route::kPlain:
      return "plain";
    case Route::kTls13:
      return "TLS 1.3";
    case Route::kTls12:
      return "TLS 1.2";
  }
  return "?";
}

harness::TlsMaxVersion MaxVersion(Route route) {
  return route == Route::kTls12 ? harness::TlsMaxVersion::kTls12 : harness::TlsMaxVersion::kTls13;
}

TlsServer::TlsServer(harness::TestCertificates::KeyType key_type, const CpuList& cpus,
                     std::string client_groups)
    : certificates_(key_type),
      client_groups_(std::move(client_groups)),
      port_(harness::FreeLoopbackPort()),
      tls_port_(harness::FreeLoopbackPort()),
      process_(ServerOptions(certificates_, port_, tls_port_, cpus)) {
  if (process_.WaitForTally(harness::kTlsListening, 1, harness::kPatience) < 1) {
    throw std::runtime_error("the server does not listen for TLS");
  }
}

std::uint64_t TlsServer::Warnings() const {
  return process_.Tally(harness::kWarnLines).lines + process_.Tally(harness::kErrorLines).lines;
}

long TlsServer::RssKib() const { return SampleStatus(Pid()).rss_kib; }

void TlsServer::CheckRunning() {
  if (!process_.Running()) throw std::runtime_error("the server ended: " + process_.Ending());
}

std::vector<std::string> TlsServer::FirstWarnings() const {
  std::vector<std::string> lines = process_.Tally(harness::kWarnLines).first;
  for (std::string& line : process_.Tally(harness::kErrorLines).first) lines.push_back(line);
  return lines;
}

std::optional<harness::TlsClientContext> TlsServer::ClientContext(Route route) const {
  if (route == Route::kPlain) return std::nullopt;
  return harness::TlsClientContext(certificates_.CaFile(),
                                   {.max_version = MaxVersion(route), .groups = client_groups_});
}

std::optional<harness::TestClient> TlsServer::TryConnect(
    std::uint8_t source_host, const std::optional<harness::TlsClientContext>& tls) const {
  using namespace std::chrono_literals;
  std::optional<harness::TestClient> client =
      harness::TestClient::TryConnect(tls ? tls_port_ : port_, source_host, 5s);
  if (client && tls && (!client->StartTls(*tls) || client->Tls()->Resumed())) return std::nullopt;
  return client;
}

std::vector<harness::TestClient> OpenSessions(const TlsServer& server, Route route,
                                              std::size_t count, std::size_t first,
                                              std::size_t threads) {
  std::vector<std::optional<harness::TestClient>> opened(count);
  OnThreads(threads, [&](std::size_t thread) {
    const std::optional<harness::TlsClientContext> tls = server.ClientContext(route);
    for (std::size_t i = thread; i < count; i += threads) {
      opened[i] = server.TryConnect(SourceHostOf(first + i), tls);
      if (!opened[i]) {
        throw std::runtime_error(std::string("a connection by ") + RouteName(route) + " failed");
      }
      opened[i]->Login();
      opened[i]->Snapshot();
    }
  });
  std::vector<harness::TestClient> sessions;
  sessions.reserve(count);
  for (std::optional<harness::TestClient>& client : opened) sessions.push_back(std::move(*client));
  return sessions;
}

}  // namespace keldane::bench
