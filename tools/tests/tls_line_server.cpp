#include "tls_line_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "patience.h"
#include "protocol/line_reader.h"
#include "protocol/packet.h"
#include "silent_listener.h"

namespace keldane::testing {
namespace {

// A connection's reads and writes give up after this long.
void BoundWaits(int fd) {
  const auto patience = std::chrono::duration_cast<std::chrono::seconds>(harness::kPatience);
  const timeval limit{static_cast<time_t>(patience.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// Lines a connection is served at most.
constexpr int kMaxLines = 100;

}  // namespace

LoopbackServer::LoopbackServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  const LoopbackListener listener = ListenOnLoopback();
  listener_ = listener.fd;
  port_ = listener.port;
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on the loopback interface");
  }
  thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  const std::uint64_t one = 1;
  (void)!write(stop_, &one, sizeof(one));
  thread_.join();
  close(listener_);
  close(stop_);
}

void LoopbackServer::Run() {
  while (true) {
    std::array<pollfd, 2> waiting{{{listener_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    if (poll(waiting.data(), waiting.size(), -1) < 0 || waiting[1].revents != 0) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    BoundWaits(fd);
    serve_(fd);
    close(fd);
  }
}

TlsLineService::TlsLineService(const std::string& cert_file, const std::string& key_file)
    : context_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_.get(), cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
    throw std::runtime_error(std::string("cannot set up the TLS line server: ") + reason);
  }
}

void TlsLineService::operator()(int fd) const {
  const std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context_.get()), &SSL_free);
  if (ssl == nullptr || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  const auto send = [&ssl](const std::string& frame) {
    std::size_t written = 0;
    return SSL_write_ex(ssl.get(), frame.data(), frame.size(), &written) == 1;
  };
  const auto read = [&ssl](std::span<char> into) {
    std::size_t count = 0;
    return SSL_read_ex(ssl.get(), into.data(), into.size(), &count) == 1 ? count : 0;
  };
  LineReader reader;
  bool logged_in = false;
  try {
    for (int lines = 0; lines < kMaxLines; ++lines) {
      const std::optional<std::string> line = ReadLine(reader, read);
      const std::optional<Packet> packet = line ? DecodePacket(*line) : std::nullopt;
      if (!packet) break;
      if (!logged_in && packet->Type == PacketType::Auth) {
        logged_in = send(
            EncodeFrame(PacketType::AuthResponse, AuthResponsePacket{"tls-session", "Welcome"}));
      } else if (logged_in && packet->Type == PacketType::RequestUpdate) {
        if (!send(EncodeFrame(PacketType::StateUpdate, Snapshot()))) break;
      } else if (!logged_in) {
        break;
      }
    }
  } catch (const std::exception&) {
    // A line that is no envelope ends the session, as the real server does.
  }
  if ((SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0) ++*closed_politely_;
  SSL_shutdown(ssl.get());
}

const ClientGameStateUpdate& TlsLineService::Snapshot() {
  static const ClientGameStateUpdate snapshot = [] {
    ClientGameStateUpdate made;
    for (std::int32_t id = 1; id <= 24; ++id) {
      made.Trains.push_back({id, 100.0 + id, 200.5 - id});
      made.Switches.push_back({id % 2 == 0 ? id : -id, id % 3 == 0, 300.25 + id, 400.0});
    }
    return made;
  }();
  return snapshot;
}

}  // namespace keldane::testing
