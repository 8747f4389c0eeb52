#include "server/program.h"

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "auth/system_auth.h"
#include "config/settings.h"
#include "log/logger.h"
#include "server/client_handler.h"
#include "server/worker_pool.h"

namespace keldane {
namespace {

constexpr std::int32_t kDefaultPort = 1337;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Says at start-up when no login can succeed, and why, without ever showing
// the token's value.
void WarnIfNoLoginCanSucceed() {
  std::string missing;
  if (!TextSetting("ACCESS_USER")) missing = "ACCESS_USER is not set";
  if (!SystemAuth::IsTokenConfigured()) {
    if (!missing.empty()) missing += " and ";
    missing += TextSetting("ACCESS_TOKEN") ? "ACCESS_TOKEN is not 11 characters long"
                                           : "ACCESS_TOKEN is not set";
  }
  if (!missing.empty()) {
    Logger::LogWarn("[Auth] No login can succeed: " + missing + ".");
  }
}

// Binds the listener; logs an ERROR line and returns false when it cannot.
bool OpenListener(asio::ip::tcp::acceptor& acceptor, std::int32_t port) {
  if (port < 0 || port > 65535) {
    Logger::LogError("[Server] Cannot listen: port " + std::to_string(port) +
                     " is outside 0 to 65535.");
    return false;
  }
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Logger::LogError("[Server] Cannot listen on port " + std::to_string(port) + ": " +
                     ec.message() + ".");
    return false;
  }
  return true;
}

}  // namespace

int RunServer() {
  // A peer or a log reader that goes away must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  Logger::LogInfo("Keldane Control Server v3.0");
  const std::int32_t port = IntSetting("PORT", kDefaultPort);
  Logger::LogInfo("PORT: Starting TCP Listener on Port " + std::to_string(port) + "...");

  asio::io_context listener_context(1);
  asio::ip::tcp::acceptor acceptor(listener_context);
  if (!OpenListener(acceptor, port)) return 1;
  WarnIfNoLoginCanSucceed();

  WorkerPool workers(std::thread::hardware_concurrency());
  for (;;) {
    asio::error_code ec;
    asio::io_context& worker = workers.Next();
    asio::ip::tcp::socket socket = acceptor.accept(worker, ec);
    if (ec) {
      // Out of file descriptors, for instance: say so, pause so the loop does
      // not spin, and keep accepting.
      Logger::LogWarn("[Server] Accepting a connection failed: " + ec.message() + ".");
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    asio::co_spawn(worker, HandleClient(std::move(socket)), [](std::exception_ptr) {
      // The handler catches and logs its own failures.
    });
  }
}

}  // namespace keldane
