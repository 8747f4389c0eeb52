#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "protocol/records.h"

struct ssl_ctx_st;

namespace keldane::testing {

// A server on a free 127.0.0.1 port, in a thread of its own, that hands each
// connection it accepts to `serve`, one at a time, and closes it after;
// blocking reads and writes on it give up after the harness's patience. It
// stops when it goes.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int fd)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  void Run();

  std::function<void(int)> serve_;
  int listener_ = -1;
  int stop_ = -1;  // an eventfd, readable once the server is to stop
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The server's side of the line protocol inside TLS, as much as
// keldane-client needs, for a LoopbackServer: after the handshake it answers
// a login line with a login reply and every snapshot request with
// Snapshot(), until the client ends its side (then it sends close_notify).
// Copies count together.
class TlsLineService {
 public:
  // Serves with the certificate chain and the key in these PEM files.
  TlsLineService(const std::string& cert_file, const std::string& key_file);

  void operator()(int fd) const;

  // The connections served so far whose client ended them with close_notify.
  int ClosedPolitely() const { return *closed_politely_; }

  // The snapshot it sends: its frame is bigger than one read of the client
  // takes, and goes in one TLS record.
  static const ClientGameStateUpdate& Snapshot();

 private:
  std::shared_ptr<ssl_ctx_st> context_;
  std::shared_ptr<std::atomic<int>> closed_politely_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace keldane::testing
