#include "server/accept_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "log/logger.h"
#include "metrics/health.h"
#include "net/connection_log.h"
#include "session/client_handler.h"

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Whether the peer of `socket` is a trusted proxy.
bool FromTrustedProxy(const TcpSocket& socket, const AddressBlocks& proxies) {
  if (proxies.Empty()) return false;
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  return !ec && proxies.Contains(peer.address());
}

// Hands a connection's eviction to its own executor, where a pending one
// closes unless its login line has arrived meanwhile, and a session closes.
ConnectionBudget::Evict EvictionOf(const std::shared_ptr<Participant>& connection,
                                   asio::io_context& worker) {
  return [weak = std::weak_ptr<Participant>(connection),
          &worker](const ConnectionBudget::Eviction& why) {
    asio::post(worker, [weak, why] {
      const std::shared_ptr<Participant> evicted = weak.lock();
      if (!evicted) return;
      LogEvictedConnection(evicted->PeerAddress(), why);
      if (why.reason == ConnectionBudget::Eviction::Reason::FairShare) {
        evicted->Close();
      } else {
        evicted->CloseIfAwaitingLogin();
      }
    });
  };
}

}  // namespace

AcceptLoop::AcceptLoop(asio::ip::tcp::acceptor& acceptor, MakeConnection make, WorkerPool& workers,
                       ConnectionBudget& budget, const AddressBlocks& proxies,
                       const SessionLimits& session_limits, const SocketBuffers& buffers)
    : acceptor_(acceptor),
      make_(std::move(make)),
      workers_(workers),
      budget_(budget),
      proxies_(proxies),
      session_limits_(session_limits),
      buffers_(buffers),
      pause_(acceptor.get_executor()) {}

void AcceptLoop::Start() {
  asio::co_spawn(acceptor_.get_executor(), Run(), [](std::exception_ptr failure) {
    // Nothing in the loop throws; should anything, it is not for the loop to
    // swallow.
    if (failure) std::rethrow_exception(failure);
  });
}

void AcceptLoop::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ec;
  acceptor_.non_blocking(true, ec);
  while (!ec && budget_.HasRoom()) {
    Worker& worker = workers_.Next(budget_.Pending());
    TcpSocket socket = acceptor_.accept(worker.context, ec);
    if (!ec) Admit(std::move(socket), worker);
  }
  acceptor_.close(ec);
  Health::SetAccepting(false);
  pause_.cancel();
  if (room_) room_->cancel();
}

asio::awaitable<void> AcceptLoop::Run() {
  while (!stopped_) {
    // Never accept without a descriptor to spare.
    if (!budget_.HasRoom()) co_await WaitForRoom();
    if (stopped_) break;
    Worker& worker = workers_.Next(budget_.Pending());
    auto [ec, socket] = co_await acceptor_.async_accept(worker.context, kAsTuple);
    if (!ec) {
      // Accepted, even if the loop was stopped meanwhile: served all the same.
      Admit(std::move(socket), worker);
      continue;
    }
    if (stopped_) break;
    // Should anything else run out of descriptors: say so, pause so the loop
    // does not spin, and keep accepting.
    Logger::LogWarn("[Server] Accepting a connection failed: " + ec.message() + ".");
    pause_.expires_after(kAcceptRetryPause);
    co_await pause_.async_wait(kAsTuple);
  }
}

asio::awaitable<void> AcceptLoop::WaitForRoom() {
  room_ = std::make_shared<asio::steady_timer>(acceptor_.get_executor(),
                                               asio::steady_timer::time_point::max());
  // Called at once if a slot came back since HasRoom, else by the worker that
  // gives one back; either way the timer is cancelled on this executor, once
  // the wait below has begun.
  budget_.WhenRoom(
      [room = room_] { asio::post(room->get_executor(), [room] { room->cancel(); }); });
  co_await room_->async_wait(kAsTuple);
  room_.reset();
}

void AcceptLoop::Admit(TcpSocket socket, Worker& worker) {
  PrepareAcceptedSocket(socket, buffers_);
  const bool from_proxy = FromTrustedProxy(socket, proxies_);
  std::shared_ptr<Participant> connection = make_(std::move(socket), from_proxy);
  ConnectionBudget::Evict evict = EvictionOf(connection, worker.context);
  ConnectionBudget::Admission admission =
      from_proxy ? budget_.AdmitFromProxy(std::move(evict))
                 : budget_.Admit(connection->PeerAddress(), std::move(evict));
  if (!admission.slot) {
    LogRefusedConnection(connection->PeerAddress(), budget_.Explain(admission.refusal));
    connection->Close();
    return;
  }
  connection->Entry().HoldSlot(std::move(*admission.slot));
  asio::co_spawn(worker.context, HandleClient(std::move(connection), worker, session_limits_),
                 [](std::exception_ptr) {
                   // The handler catches and logs its own failures.
                 });
}

}  // namespace keldane
